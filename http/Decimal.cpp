#include "http/Decimal.h"

#include <charconv>

namespace linkvane::http {

std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    // from_chars takes "-" but not "+"; a "+" followed by another sign is no number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace linkvane::http
