// The URL split and the form encoder. The split: TLS exactly when the scheme is https, a
// target beginning with "/", host and target taken from the text after the scheme.
// The encoder: only unreserved bytes, "+" and "%XX" come out, and decoding gives the
// input back.
#include <string>

#include "FuzzCheck.h"
#include "http/HTTPcall.h"
#include "http/UrlSplit.h"

using namespace linkvane;

namespace {

// Lower-case digits give -1 on purpose, so an escape written as "%2f" fails the caller's check
// while "%2F" passes.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits the URL a second time by simple means and compares the parts. Without "://" the scheme
// stays empty, so TLS must be off and the host is expected at the very start of the text.
void checkSplit(std::string_view url)
{
    const http::UrlTarget to = http::splitUrl(url);
    fuzz::require(!to.target.empty() && to.target.front() == '/', "the target begins with /");
    fuzz::require(to.host.find('/') == std::string::npos, "the host holds no /");
    std::string_view rest = url;
    std::string scheme;
    if (const std::size_t end = rest.find("://"); end != std::string_view::npos) {
        // Blanks and tabs are dropped only before the first scheme character. " HTTPS" becomes
        // "https", while "ht tps" keeps its blank and so is not https.
        for (const char c : rest.substr(0, end))
            if (!scheme.empty() || (c != ' ' && c != '\t'))
                scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        rest.remove_prefix(end + 3);
    }
    fuzz::require(to.https == (scheme == "https"), "TLS exactly when the scheme is https");
    // A host longer than the remaining text fails too, because substr stops at the end of that
    // text.
    fuzz::require(rest.substr(0, to.host.size()) == to.host, "the host begins the text after the scheme");
    const bool hasPath = rest.find('/') != std::string_view::npos;
    // With no slash after the scheme, the target has to be exactly "/", even if the text holds a
    // query.
    fuzz::require(hasPath ? rest.ends_with(to.target) : to.target == "/", "the target ends the text, or is /");
}

// Decodes the output strictly while checking its form, so an encoder that loses or changes a byte
// fails at the final comparison. A plus sign in the input has to come out escaped, since a bare
// "+" is read back as a blank.
void checkEncode(std::string_view text)
{
    const std::string encoded = http::urlEncode(text);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            fuzz::require(i + 2 < encoded.size(), "a % has two digits");
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            fuzz::require(high >= 0 && low >= 0, "upper-case hexadecimal digits follow a %");
            // For "%2F" this is 2 * 16 + 15 = 47, the slash.
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            // A blank must be written as "+", so "%20" is rejected here.
            fuzz::require(!http::isUnreservedChar(byte) && byte != ' ', "only reserved bytes are escaped");
            decoded.push_back(static_cast<char>(byte));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else if (c == '+') {
            decoded.push_back(' ');
        } else {
            fuzz::require(http::isUnreservedChar(static_cast<unsigned char>(c)), "only unreserved bytes stay");
            decoded.push_back(c);
        }
    }
    fuzz::require(decoded == text, "decoding gives the text back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::asText(data, size);
    checkSplit(text);
    checkEncode(text);
    return 0;
}
