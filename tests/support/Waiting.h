#pragma once

#include <chrono>
#include <functional>

#include "common/MainThread.h"

namespace linkvane::test {

using namespace std::chrono_literals;

// Generous, since the suite also runs under the sanitizers and under Wine on a busy
// machine; a passing wait ends as soon as its condition holds.
inline constexpr auto kPatience = std::chrono::milliseconds(30000);

// Waits on the main thread, running hand-offs, until done() holds or patience runs out.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience)
{
    return mainThread().serveUntil(done, patience);
}

} // namespace linkvane::test
