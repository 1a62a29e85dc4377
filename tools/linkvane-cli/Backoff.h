#pragma once

#include <chrono>
#include <random>

namespace linkvane::cli {

// The pauses between attempts to open a lost tunnel again: 1 s doubling up to 60 s, each
// cut by a random part of up to a quarter, so that the programs that lost the same relay
// do not all come back at the same moment.
class Backoff {
public:
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kLongest{60000};

    // The pause before the next attempt, and that attempt's number (from 1).
    std::chrono::milliseconds next();
    int attempt() const { return attempt_; }
    // The next pause is the first one again, for attempt 1.
    void reset();

private:
    std::chrono::milliseconds base_ = kFirst;
    int attempt_ = 0;
    std::minstd_rand random_{std::random_device{}()};
};

} // namespace linkvane::cli
