#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "relay/Log.h"

namespace linkvane::test {

// Attaches a trace sink for its lifetime and keeps the lines (on the main thread).
class TraceCollector {
public:
    TraceCollector()
    {
        relay::setTraceSink([this](const std::string& line) { lines_.push_back(line); });
    }
    ~TraceCollector() { relay::setTraceSink({}); }

    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t count(const std::string& line) const
    {
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    std::vector<std::string> lines_;
};

} // namespace linkvane::test
