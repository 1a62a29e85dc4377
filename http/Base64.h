#pragma once

#include <string>
#include <string_view>

namespace linkvane::http {

// Standard Base64 alphabet with "=" padding and no line breaks.
std::string base64(std::string_view bytes);

} // namespace linkvane::http
