#include "http/DigestAuth.h"

#include <array>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

#include "common/WireText.h"
#include "http/ResponseHead.h"
#include "http/SplitDelimited.h"

namespace linkvane::http {

namespace {

std::string hex(const unsigned char* bytes, std::size_t count, const char* digits)
{
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

bool startsWithQuote(const std::string& s) { return !s.empty() && s.front() == '"'; }
bool endsWithQuote(const std::string& s) { return !s.empty() && s.back() == '"'; }

enum class Qop { None, Auth, AuthInt };
enum class Algorithm { Md5, Md5Sess };

std::optional<Qop> qopKind(const std::string& qop)
{
    if (qop.empty())
        return Qop::None;
    if (qop == "auth")
        return Qop::Auth;
    if (qop == "auth-int")
        return Qop::AuthInt;
    return std::nullopt;
}

std::optional<Algorithm> algorithmKind(const std::string& algorithm)
{
    if (algorithm.empty() || algorithm == "MD5")
        return Algorithm::Md5;
    if (algorithm == "MD5-sess")
        return Algorithm::Md5Sess;
    return std::nullopt;
}

std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (auto part = parts.begin(); part != parts.end(); ++part) {
        if (part != parts.begin())
            out += ':';
        out += *part;
    }
    return out;
}

std::string quoted(std::string_view name, std::string_view value)
{
    return std::string(name) + "=\"" + std::string(value) + "\"";
}

} // namespace

std::string md5Hex(std::string_view text)
{
    const std::string wire = toWireAscii(text);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(wire.data(), wire.size(), digest.data(), &size, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    return hex(digest.data(), size, "0123456789abcdef");
}

DigestChallenge readDigestChallenge(std::string_view authline)
{
    std::string separated(authline);
    for (char& c : separated)
        if (c == ',')
            c = ' ';
    std::vector<std::string> pieces;
    splitDelimited(' ', separated, pieces);

    DigestChallenge challenge;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = piece.substr(equals + 1);
        while (startsWithQuote(value) && !endsWithQuote(value) && i + 1 < pieces.size())
            value += ' ' + pieces[++i];
        if (endsWithQuote(value))
            value.pop_back();
        if (startsWithQuote(value))
            value.erase(0, 1);
        for (auto [name, field] : {std::pair{"realm", &challenge.realm}, {"qop", &challenge.qop},
                 {"nonce", &challenge.nonce}, {"algorithm", &challenge.algorithm}, {"opaque", &challenge.opaque}})
            if (piece.find(name) != std::string::npos)
                *field = value;
    }
    return challenge;
}

std::optional<std::string> digestAuthLine(const DigestRequest& request)
{
    if (request.authline.empty())
        return std::nullopt;
    const DigestChallenge c = readDigestChallenge(request.authline);
    // A value that would carry a control character into the request's lines is refused.
    for (const std::string* value : {&c.realm, &c.qop, &c.nonce, &c.algorithm, &c.opaque})
        if (hasControlCharacter(*value))
            return std::nullopt;
    const std::optional<Qop> qop = qopKind(c.qop);
    const std::optional<Algorithm> algorithm = algorithmKind(c.algorithm);
    if (!qop || !algorithm)
        return std::nullopt;

    std::string ha1 = md5Hex(joined({request.username, c.realm, request.password}));
    if (*algorithm == Algorithm::Md5Sess)
        ha1 = md5Hex(joined({ha1, c.nonce, request.cnonce}));
    const std::string ha2 = *qop == Qop::AuthInt
        ? md5Hex(joined({request.method, request.uri, md5Hex(request.body)}))
        : md5Hex(joined({request.method, request.uri}));
    const std::string qopText = *qop == Qop::AuthInt ? "auth-int" : "auth";
    const std::string response = *qop == Qop::None
        ? md5Hex(joined({ha1, c.nonce, ha2}))
        : md5Hex(joined({ha1, c.nonce, "00000001", request.cnonce, qopText, ha2}));

    std::string line = "Authorization: Digest " + quoted("username", request.username) + ", "
        + quoted("realm", c.realm) + ", " + quoted("nonce", c.nonce) + ", " + quoted("uri", request.uri) + ", "
        + quoted("qop", qopText);
    if (*qop != Qop::None)
        line += ", nc=00000001";
    line += ", " + quoted("cnonce", request.cnonce) + ", " + quoted("response", response);
    if (!c.opaque.empty())
        line += ", " + quoted("opaque", c.opaque);
    return line;
}

std::string makeCnonce()
{
    std::array<unsigned char, 4> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for the client nonce");
    return hex(bytes.data(), bytes.size(), "0123456789ABCDEF");
}

} // namespace linkvane::http
