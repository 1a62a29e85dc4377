#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace linkvane::service {

// An error while reading a member of a service answer; what() is the text for the user.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a service answer as exactly one JSON value (white space around it allowed).
// Text that is not one well-formed value yields a discarded value; of several members
// with one name, the first is kept.
nlohmann::json parseAnswer(const std::string& text);

// The member `path` of an object as text: a string as it is, a number as its text, true
// and false as words, null as the empty text. Throws JsonReadError for a missing member
// and for an object or an array.
std::string jsonString(const nlohmann::json& value, const std::string& path);

// The member `path` of an object as a signed 32-bit integer: a number or a string that is
// a whole number in range, true as 1 and false as 0. Throws JsonReadError otherwise.
std::int32_t jsonInt(const nlohmann::json& value, const std::string& path);

} // namespace linkvane::service
