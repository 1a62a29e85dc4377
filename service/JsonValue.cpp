/*
 * Parses service answers into JSON values and reads single members as text or 32-bit integers.
 * parseAnswer feeds the parse events to an AnswerDom; the path forms of jsonString and jsonInt
 * look a member up and pass it to the one-argument forms. A failed parse shows as a discarded
 * value, a failed read as a thrown JsonReadError.
 */
#include "service/JsonValue.h"

#include <charconv>
#include <limits>

#include "common/WireText.h"
#include "service/AnswerDom.h"

namespace linkvane::service {

namespace {

// How much of a text that is no integer its error repeats.
constexpr std::size_t kQuotedCharacters = 64;

// path is one literal key, not a nested path. The reference returned points into value and lives
// no longer than it.
const nlohmann::json& member(const nlohmann::json& value, const std::string& path)
{
    if (value.is_object())
        if (const auto found = value.find(path); found != value.end())
            return *found;
    throw memberNotFound(path);
}

std::string kindName(const nlohmann::json& value)
{
    return value.is_object() ? "object" : value.is_array() ? "array" : value.type_name();
}

// Being noreturn, it can end functions that must return a value.
[[noreturn]] void unsupported(const nlohmann::json& value, const char* target)
{
    throw JsonReadError("Conversion from " + kindName(value) + " to " + target + " is not supported");
}

// from_chars accepts neither a leading '+' nor white space, so one '+' is removed first: "+42"
// gives 42, " 42" fails.
std::int32_t wholeNumber(const std::string& text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int32_t number = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, number);
    // "+-5" would otherwise be read as -5 once its '+' is gone.
    const bool doubleSign = !digits.empty() && digits.front() == '-' && text.front() == '+';
    // "12abc" stops before the end, and "2147483648" sets error as out of range.
    if (digits.empty() || doubleSign || error != std::errc() || stop != end)
        throw JsonReadError("'" + boundedText(text, kQuotedCharacters) + "' is not a valid integer value");
    return number;
}

} // namespace

JsonReadError memberNotFound(const std::string& path)
{
    return JsonReadError("Value '" + path + "' not found");
}

nlohmann::json parseAnswer(const std::string& text)
{
    nlohmann::json parsed;
    AnswerDom dom(parsed);
    // Trailing text fails the parse too. The half-filled value is then dropped for a discarded
    // one, which differs from the null that the text "null" gives.
    if (!nlohmann::json::sax_parse(text, &dom))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return parsed;
}

std::string jsonString(const nlohmann::json& found)
{
    if (found.is_string())
        return found.get<std::string>();
    if (found.is_null())
        return {};
    if (found.is_boolean())
        return found.get<bool>() ? "true" : "false";
    if (found.is_number())
        return found.dump();
    unsupported(found, "string");
}

std::int32_t jsonInt(const nlohmann::json& found)
{
    if (found.is_boolean())
        return found.get<bool>() ? 1 : 0;
    if (found.is_string())
        return wholeNumber(found.get_ref<const std::string&>());
    // A whole number in range as it is; any other number fails as its text does.
    if (found.is_number_unsigned() && found.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(found.get<std::uint64_t>());
    // nlohmann counts unsigned numbers as integers too, so they are excluded here.
    if (found.is_number_integer() && !found.is_number_unsigned()) {
        const auto number = found.get<std::int64_t>();
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(number);
    }
    // What is left cannot succeed: 5.0 stops at its point and 2147483648 is out of range, so
    // wholeNumber throws, quoting the number.
    if (found.is_number())
        return wholeNumber(found.dump());
    // Null ends here as an error, though jsonString reads it as empty text.
    unsupported(found, "Integer");
}

std::string jsonString(const nlohmann::json& value, const std::string& path)
{
    return jsonString(member(value, path));
}

std::int32_t jsonInt(const nlohmann::json& value, const std::string& path)
{
    return jsonInt(member(value, path));
}

} // namespace linkvane::service
