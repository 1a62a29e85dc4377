#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace linkvane::relay {

using TraceSink = std::function<void(const std::string& line)>;

// Attaches the trace sink (or detaches it with an empty one). The sink runs on the
// main thread.
void setTraceSink(TraceSink sink);

// The relay tunnel's trace: from any thread, hands the line to the attached sink on
// the main thread and returns once it has been taken; does nothing without a sink.
void Log(const std::string& line);
// The same for a line of text followed by a number in decimal, formatted only when a
// sink is attached.
void Log(std::string_view text, std::uint64_t number);

} // namespace linkvane::relay
