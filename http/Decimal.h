#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace linkvane::http {

// A whole text read as a signed decimal 32-bit integer: an optional sign, then digits
// only. Anything else, including a value out of range, is not a number.
std::optional<std::int32_t> parseDecimal(std::string_view text);

} // namespace linkvane::http
