/*
 * Splits a URL into TLS flag, host, port and request target by searching for its separators.
 * splitUrl removes the scheme first, because the colon in "://" would otherwise be taken for the
 * one before a port. What the URL leaves out keeps its default.
 */
#include "http/UrlSplit.h"

#include "http/Decimal.h"

namespace linkvane::http {

namespace {

// Schemes are case-insensitive; a Location value keeps the blanks after its header's colon.
bool isHttpsScheme(std::string_view scheme)
{
    constexpr std::string_view kHttps = "https";
    while (!scheme.empty() && (scheme.front() == ' ' || scheme.front() == '\t'))
        scheme.remove_prefix(1);
    if (scheme.size() != kHttps.size())
        return false;
    // Setting bit 0x20 turns "H" (0x48) into "h" (0x68) and leaves lower-case letters alone.
    for (std::size_t i = 0; i < kHttps.size(); ++i)
        if ((scheme[i] | 0x20) != kHttps[i])
            return false;
    return true;
}

} // namespace

UrlTarget splitUrl(std::string_view url)
{
    UrlTarget out;
    std::string_view s = url;
    if (const std::size_t scheme = s.find("://"); scheme != std::string_view::npos) {
        out.https = isHttpsScheme(s.substr(0, scheme));
        s.remove_prefix(scheme + 3);
    }

    std::string_view portText = out.https ? "443" : "80";
    const std::size_t c = s.find(':');
    const std::size_t d = s.find('/');
    // A colon after the first "/" belongs to the path: "host/a:b" names no port.
    const bool hostEndsAtColon = c != std::string_view::npos && (d == std::string_view::npos || c < d);
    if (hostEndsAtColon) {
        out.host = s.substr(0, c);
        // In "h:8080/x", c is 1 and d is 6, so the port text is the 4 characters from index 2.
        portText = d == std::string_view::npos ? s.substr(c + 1) : s.substr(c + 1, d - c - 1);
    } else {
        out.host = s.substr(0, d);
    }
    if (d != std::string_view::npos)
        out.target = s.substr(d);
    out.port = parseDecimal(portText).value_or(80);
    return out;
}

} // namespace linkvane::http
