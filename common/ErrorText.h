#pragma once

#include <string>
#include <system_error>

namespace linkvane {

// The text of a socket error, the same on every platform: Windows words its own texts in
// the system's language, at length, and under Wine has none for some socket errors.
std::string errorText(const std::error_code& code);

} // namespace linkvane
