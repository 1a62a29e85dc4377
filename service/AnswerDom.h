#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/AnswerSax.h"

namespace linkvane::service {

// Builds the value of a service answer from its parse events: of several members with
// one name, the first is kept (a later one is skipped unread, whatever it holds). Each
// event costs constant work, as nlohmann's own builder with a filter does not.
class AnswerDom : public AnswerSax {
public:
    explicit AnswerDom(json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(std::move(value)); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& name);
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }

private:
    bool skipping() const { return skippedOpen_ > 0 || skipNext_; }
    json* place(json value);
    bool put(json value);
    bool open(json container);
    bool close();

    json& root_;
    std::vector<json*> open_; // the containers being filled, innermost last
    std::string key_;
    bool skipNext_ = false;       // the next value is a repeated member's
    std::size_t skippedOpen_ = 0; // containers open inside a skipped value
};

} // namespace linkvane::service
