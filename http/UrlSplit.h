#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linkvane::http {

// Where a call sends its request, cut from its URL.
struct UrlTarget {
    bool https = false;
    std::string host;
    std::int32_t port = 80;
    std::string target = "/"; // the path with any query, beginning with "/"
};

// Cuts a URL by plain text searches: the scheme is whatever precedes the first "://",
// and the TLS flag is set when it is "https" (in any case); a port text that is not a
// number gives port 80 (also with TLS).
UrlTarget splitUrl(std::string_view url);

} // namespace linkvane::http
