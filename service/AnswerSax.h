#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "service/JsonValue.h"

namespace linkvane::service {

// What every event reader of a service answer shares: nesting bounded by
// kMaxAnswerDepth, and how the reading ended when it did not end well.
class AnswerSax {
public:
    using json = nlohmann::json;

    // JSON text holds no binary values.
    bool binary(json::binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const json::exception&)
    {
        malformed_ = true;
        return false;
    }

    bool malformed() const { return malformed_; }
    bool tooDeep() const { return tooDeep_; }

protected:
    // A container opens: false (ending the reading) when it is one level too many.
    bool enter()
    {
        tooDeep_ = ++depth_ > kMaxAnswerDepth;
        return !tooDeep_;
    }
    void leave() { --depth_; }
    // The containers open around the next event.
    std::size_t depth() const { return depth_; }

private:
    std::size_t depth_ = 0;
    bool malformed_ = false;
    bool tooDeep_ = false;
};

} // namespace linkvane::service
