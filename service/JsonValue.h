#pragma once

#include <cstddef>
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

// The deepest nesting of arrays and objects a service answer may have. Its answers need
// three levels (a list, its entries, their members); deeper ones are allowed so that a
// service adding a structured member still works, and bounded so that a hostile answer
// costs a few bytes of bookkeeping instead of a value per level.
inline constexpr std::size_t kMaxAnswerDepth = 16;

// Parses a service answer as exactly one JSON value (white space around it allowed), in
// time linear in its length. Text that is not one well-formed value, or nests deeper than
// kMaxAnswerDepth, yields a discarded value; of several members with one name, the first
// is kept.
nlohmann::json parseAnswer(const std::string& text);

// A member's value as text: a string as it is, a number as its text, true and false as
// words, null as the empty text. Throws JsonReadError for an object or an array.
std::string jsonString(const nlohmann::json& found);

// A member's value as a signed 32-bit integer: a number or a string that is a whole
// number in range, true as 1 and false as 0. Throws JsonReadError otherwise.
std::int32_t jsonInt(const nlohmann::json& found);

// The same for the member `path` of an object; a missing member (or a value that is no
// object) throws JsonReadError as well.
std::string jsonString(const nlohmann::json& value, const std::string& path);
std::int32_t jsonInt(const nlohmann::json& value, const std::string& path);

// The error of reading the member `path` from a value that does not hold it.
JsonReadError memberNotFound(const std::string& path);

} // namespace linkvane::service
