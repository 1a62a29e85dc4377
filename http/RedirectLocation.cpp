/*
 * Turns a Location value into the URL to request next. The reference is stripped of blanks and
 * fragment, then tested from its most complete form to its least, and each form borrows from the
 * answered request only what it lacks. The order matters: "//host/x" also begins with "/", so it
 * must be tested before the root-relative form.
 */
#include "http/RedirectLocation.h"

namespace linkvane::http {

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string redirectLocation(std::string_view location, bool https, const std::string& host, std::int32_t port,
                             const std::string& target)
{
    std::string_view reference = trimmed(location);
    if (reference.empty())
        return std::string(location);
    // A fragment is the client's own: it is never sent, whether the reference is absolute
    // or relative.
    reference = reference.substr(0, reference.find('#'));
    if (reference.find("://") != std::string_view::npos)
        return std::string(reference);
    const std::string scheme = https ? "https:" : "http:";
    if (reference.substr(0, 2) == "//")
        return scheme + std::string(reference);
    const std::string origin = scheme + "//" + host + ":" + std::to_string(port);
    if (reference.substr(0, 1) == "/")
        return origin + std::string(reference);
    // The query goes first, so that a "/" inside it cannot pass for the path's last one.
    const std::string path = target.substr(0, target.find('?'));
    if (reference.empty() || reference.front() == '?')
        return origin + path + std::string(reference);
    // For target "/a/b?x=1" and reference "c", path is "/a/b", its part up to the last "/" is
    // "/a/", and the result ends in "/a/c".
    return origin + path.substr(0, path.rfind('/') + 1) + std::string(reference);
}

} // namespace linkvane::http
