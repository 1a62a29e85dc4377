#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linkvane::http {

// Where a redirect leads: an absolute Location as it is; a relative reference ("/x",
// "x", "?q", "//host/x") resolved against the URL of the request it answers, as RFC 9110
// allows. The request's URL is given by its TLS flag, host, port and request target.
std::string redirectLocation(std::string_view location, bool https, const std::string& host, std::int32_t port,
                             const std::string& target);

} // namespace linkvane::http
