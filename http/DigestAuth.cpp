/*
 * Turns a stored Digest challenge line and a request's details into the matching Authorization
 * line. The challenge is read into its parameters, variantOf decides whether and how they can be
 * answered, and digestAuthLine then hashes the credentials, the request and the nonces with MD5
 * and writes the same values into the line. The check alone is also offered to callers, through
 * the same reading and the same decision. No state is kept between calls, so the caller brings the
 * client nonce.
 */
#include "http/DigestAuth.h"

#include <algorithm>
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

// The digit table sets the letter case; the high half of each byte comes first, so 0xF3 gives "f3"
// or "F3".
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

bool startsWithQuote(const std::string& s)
{
    return !s.empty() && s.front() == '"';
}
bool endsWithQuote(const std::string& s)
{
    return !s.empty() && s.back() == '"';
}

// None is a challenge without a qop, which can be answered; an offer of unsupported kinds only is
// an empty optional instead.
enum class Qop { None, Auth, AuthInt };
enum class Algorithm { Md5, Md5Sess };

// A qop list ("auth,auth-int", its commas read as blanks) is answered with auth when it
// offers auth, else with auth-int when it offers that.
std::optional<Qop> qopKind(const std::string& qop)
{
    std::vector<std::string> offered;
    splitDelimited(' ', lowerAscii(qop), offered);
    // Without empty pieces, a qop of nothing but separators counts as absent.
    std::erase(offered, std::string());
    const auto offers = [&](const char* name) {
        return std::find(offered.begin(), offered.end(), name) != offered.end();
    };
    if (offered.empty())
        return Qop::None;
    if (offers("auth"))
        return Qop::Auth;
    if (offers("auth-int"))
        return Qop::AuthInt;
    return std::nullopt;
}

std::optional<Algorithm> algorithmKind(const std::string& algorithm)
{
    const std::string name = lowerAscii(algorithm);
    if (name.empty() || name == "md5")
        return Algorithm::Md5;
    if (name == "md5-sess")
        return Algorithm::Md5Sess;
    return std::nullopt;
}

// How a challenge is answered; nothing when it asks for what is not supported or
// holds a control character.
struct Variant {
    Qop qop;
    Algorithm algorithm;
};

std::optional<Variant> variantOf(const DigestChallenge& c)
{
    // These values come from the server and may go back out in a header line, where a line break
    // would start another header.
    for (const std::string* value : {&c.realm, &c.qop, &c.nonce, &c.algorithm, &c.opaque})
        if (hasControlCharacter(*value))
            return std::nullopt;
    const std::optional<Qop> qop = qopKind(c.qop);
    const std::optional<Algorithm> algorithm = algorithmKind(c.algorithm);
    if (!qop || !algorithm)
        return std::nullopt;
    return Variant{*qop, *algorithm};
}

// An empty part keeps its colon: "a", "" and "b" give "a::b".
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
    // The worker sends its body through the same conversion, so an auth-int hash covers the bytes
    // on the wire.
    const std::string wire = toWireAscii(text);
    // The buffer fits the largest digest; size tells how much MD5 filled, 16 bytes.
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
        // The first "=" ends the name, so a nonce that itself ends in "=" stays whole.
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = piece.substr(equals + 1);
        // Taking the next piece advances i too, so it is not read as a parameter itself. With
        // qop="auth,auth-int" the pieces qop="auth and auth-int" become the value auth auth-int.
        // An unclosed quote stops at the last piece.
        while (startsWithQuote(value) && !endsWithQuote(value) && i + 1 < pieces.size())
            value += ' ' + pieces[++i];
        if (endsWithQuote(value))
            value.pop_back();
        if (startsWithQuote(value))
            value.erase(0, 1);
        const std::string name = lowerAscii(piece.substr(0, equals));
        // Unknown names are dropped, and a repeated name keeps its last value.
        for (auto [known, field] : {std::pair{"realm", &challenge.realm},
                                    {"qop", &challenge.qop},
                                    {"nonce", &challenge.nonce},
                                    {"algorithm", &challenge.algorithm},
                                    {"opaque", &challenge.opaque}})
            if (name == known)
                *field = value;
    }
    return challenge;
}

bool isAnswerableDigestChallenge(std::string_view authline)
{
    return variantOf(readDigestChallenge(authline)).has_value();
}

std::optional<std::string> digestAuthLine(const DigestRequest& request)
{
    // An empty line would otherwise pass as a plain MD5 challenge without a qop, since absent
    // values are accepted.
    if (request.authline.empty())
        return std::nullopt;
    const DigestChallenge c = readDigestChallenge(request.authline);
    const std::optional<Variant> variant = variantOf(c);
    if (!variant)
        return std::nullopt;
    const bool sess = variant->algorithm == Algorithm::Md5Sess;
    const bool withQop = variant->qop != Qop::None;

    std::string ha1 = md5Hex(joined({request.username, c.realm, request.password}));
    // MD5-sess hashes the first result again with both nonces, so the cnonce must be the one sent
    // below.
    if (sess)
        ha1 = md5Hex(joined({ha1, c.nonce, request.cnonce}));
    const std::string ha2 = variant->qop == Qop::AuthInt
        ? md5Hex(joined({request.method, request.uri, md5Hex(request.body)}))
        : md5Hex(joined({request.method, request.uri}));
    const std::string qopText = variant->qop == Qop::AuthInt ? "auth-int" : "auth";
    // The nonce count, qop and cnonce hashed here must match those written into the line, or the
    // server computes another response.
    const std::string response = withQop ? md5Hex(joined({ha1, c.nonce, "00000001", request.cnonce, qopText, ha2}))
                                         : md5Hex(joined({ha1, c.nonce, ha2}));

    // Without a qop the answer takes the older form (RFC 2069): no qop, nonce count or
    // client nonce, unless MD5-sess needs the client nonce. MD5-sess is named, since
    // servers compute HA1 by the algorithm the answer names.
    std::string line = "Authorization: Digest " + quoted("username", request.username) + ", " + quoted("realm", c.realm)
        + ", " + quoted("nonce", c.nonce) + ", " + quoted("uri", request.uri);
    if (sess)
        line += ", algorithm=MD5-sess";
    if (withQop)
        line += ", " + quoted("qop", qopText) + ", nc=00000001";
    if (withQop || sess)
        line += ", " + quoted("cnonce", request.cnonce);
    line += ", " + quoted("response", response);
    if (!c.opaque.empty())
        line += ", " + quoted("opaque", c.opaque);
    return line;
}

std::string makeCnonce()
{
    std::array<unsigned char, 4> bytes{};
    // RAND_bytes returns 1 only on success; otherwise the exception keeps an all-zero nonce from
    // being used.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for the client nonce");
    return hex(bytes.data(), bytes.size(), "0123456789ABCDEF");
}

} // namespace linkvane::http
