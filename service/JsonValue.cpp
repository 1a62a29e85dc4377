#include "service/JsonValue.h"

#include <charconv>
#include <set>
#include <vector>

namespace linkvane::service {

namespace {

const nlohmann::json& member(const nlohmann::json& value, const std::string& path)
{
    if (value.is_object())
        if (const auto found = value.find(path); found != value.end())
            return *found;
    throw JsonReadError("Value '" + path + "' not found");
}

std::string kindName(const nlohmann::json& value)
{
    return value.is_object() ? "object" : value.is_array() ? "array" : value.type_name();
}

[[noreturn]] void unsupported(const nlohmann::json& value, const char* target)
{
    throw JsonReadError("Conversion from " + kindName(value) + " to " + target + " is not supported");
}

std::int32_t wholeNumber(const std::string& text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int32_t number = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, number);
    const bool doubleSign = !digits.empty() && digits.front() == '-' && text.front() == '+';
    if (digits.empty() || doubleSign || error != std::errc() || stop != end)
        throw JsonReadError("'" + text + "' is not a valid integer value");
    return number;
}

} // namespace

nlohmann::json parseAnswer(const std::string& text)
{
    // Keys seen so far per object nesting depth: a repeated key is dropped, so the
    // first member of a name wins.
    std::vector<std::set<std::string>> keysAtDepth;
    const nlohmann::json::parser_callback_t keepFirstKey =
        [&keysAtDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            const auto level = static_cast<std::size_t>(depth);
            if (event == nlohmann::json::parse_event_t::object_start) {
                if (keysAtDepth.size() < level + 2)
                    keysAtDepth.resize(level + 2);
                keysAtDepth[level + 1].clear();
            } else if (event == nlohmann::json::parse_event_t::key && level < keysAtDepth.size()) {
                return keysAtDepth[level].insert(parsed.get<std::string>()).second;
            }
            return true;
        };
    return nlohmann::json::parse(text, keepFirstKey, false);
}

std::string jsonString(const nlohmann::json& value, const std::string& path)
{
    const nlohmann::json& found = member(value, path);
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

std::int32_t jsonInt(const nlohmann::json& value, const std::string& path)
{
    const nlohmann::json& found = member(value, path);
    if (found.is_boolean())
        return found.get<bool>() ? 1 : 0;
    if (found.is_string())
        return wholeNumber(found.get<std::string>());
    if (found.is_number())
        return wholeNumber(found.dump());
    unsupported(found, "Integer");
}

} // namespace linkvane::service
