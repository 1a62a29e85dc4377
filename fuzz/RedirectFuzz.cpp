// Where a redirect leads. The input is a Location and, after a line feed, the request's
// target. A fragment is never part of where the next request goes, and a relative
// reference stays on the request's own origin.
#include <string>

#include "FuzzCheck.h"
#include "http/RedirectLocation.h"

using namespace linkvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::asText(data, size);
    const std::size_t split = text.find('\n');
    const std::string_view location = text.substr(0, split);
    std::string target = split == std::string_view::npos ? "/" : "/" + std::string(text.substr(split + 1));
    target = target.substr(0, target.find('#'));
    const std::string next = http::redirectLocation(location, true, "service.example", 443, target);
    const bool blank = location.find_first_not_of(" \t") == std::string_view::npos;
    if (!blank)
        fuzz::require(next.find('#') == std::string::npos, "no fragment goes out");
    const bool absolute = location.substr(0, location.find('#')).find("://") != std::string_view::npos;
    const bool networkPath = location.find_first_not_of(" \t") != std::string_view::npos
        && location.substr(location.find_first_not_of(" \t"), 2) == "//";
    if (!blank && !absolute && !networkPath)
        fuzz::require(next.starts_with("https://service.example:443/"), "a relative reference keeps the origin");
    return 0;
}
