/*
 * Checks the client's side of HTTP authentication, from the hash and the Base64 encoding up to the
 * finished Authorization line. Basic credentials are made ahead by SetAuth, while a Digest answer
 * starts from the server's challenge line, which is first read into its fields. The rows for
 * digestAuthLine pass the raw challenge, so each covers the reading, the choice of qop and
 * algorithm, and the hash together. The client nonce is an argument there, and the function that
 * makes one is tested by itself.
 */
#include <gtest/gtest.h>

#include "http/Base64.h"
#include "http/DigestAuth.h"
#include "http/HTTPcallThread.h"

namespace linkvane::http {
namespace {

// The text is converted before it is hashed, and a unit outside ASCII becomes a question mark, so
// different texts can share one hash.
TEST(Md5Hex, HashesTheWireFormOfTheText)
{
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Hex("\xC3\xA9"), md5Hex("?"));          // é is one UTF-16 unit
    EXPECT_EQ(md5Hex("\xF0\x9F\x98\x80"), md5Hex("??")); // beyond U+FFFF: two
}

// Padding fills the last group to four characters: one byte leaves two equals signs, two bytes
// leave one and three leave none.
TEST(Base64, UsesTheStandardAlphabetWithPadding)
{
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    // 100 bytes encode to 136 characters, beyond the 76 at which MIME encoders break lines. A line
    // break inside the credentials would cut the header short.
    EXPECT_EQ(base64(std::string(100, '\xFF')).find('\n'), std::string::npos);
}

// One worker is used throughout, so the last two calls also show that a pair with an empty half
// clears the credentials set before it.
TEST(SetAuth, MakesBasicCredentialsOnlyFromAFullPair)
{
    THTTPcallThread worker;
    worker.SetAuth("Aladdin", "open sesame");
    EXPECT_EQ(worker.BasicAuthString, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    worker.SetAuth("j\xC3\xBCrg", "p"); // UTF-8 bytes, not the wire form
    EXPECT_EQ(worker.BasicAuthString, base64("j\xC3\xBCrg:p"));
    worker.SetAuth("user", "");
    EXPECT_EQ(worker.BasicAuthString, "");
    worker.SetAuth("", "pw");
    EXPECT_EQ(worker.BasicAuthString, "");
}

struct ChallengeRow {
    const char* name;
    const char* line;
    // Filled by position: realm, qop, nonce, algorithm, opaque. A field the line does not give
    // stays empty.
    DigestChallenge expected;
};

class ReadDigestChallenge : public ::testing::TestWithParam<ChallengeRow> {};

// The line is cut at every comma and blank, and the pieces of a quoted value are joined again with
// one blank for each cut. So "a,b" comes back as "a b", "a, b" with two blanks, and the list
// "auth,auth-int" as "auth auth-int".
TEST_P(ReadDigestChallenge, CutsAtCommasAndBlanksAndRejoinsQuotes)
{
    const DigestChallenge got = readDigestChallenge(GetParam().line);
    const DigestChallenge& want = GetParam().expected;
    EXPECT_EQ(got.realm, want.realm);
    EXPECT_EQ(got.qop, want.qop);
    EXPECT_EQ(got.nonce, want.nonce);
    EXPECT_EQ(got.algorithm, want.algorithm);
    EXPECT_EQ(got.opaque, want.opaque);
}

// Names are compared whole and in any case, so cnonce does not set the nonce, and text inside the
// opaque value does not set the realm. Only the first equals sign ends a name, which keeps the
// padding in "abc==". In the row with the unterminated quote the realm runs on to the closing
// quote after n, takes the nonce's text with it and leaves the nonce empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadDigestChallenge,
    ::testing::Values(
        ChallengeRow{"Apache",
                     "WWW-Authenticate: Digest realm=\"r\", nonce=\"6KIUoKRiBgA=e84d\", algorithm=MD5, qop=\"auth\"",
                     {"r", "auth", "6KIUoKRiBgA=e84d", "MD5", ""}},
        ChallengeRow{
            "NonceKeepsEquals", "WWW-Authenticate: Digest realm=\"r\",nonce=\"abc==\"", {"r", "", "abc==", "", ""}},
        ChallengeRow{"RealmWithBlank",
                     "WWW-Authenticate: Digest realm=\"my realm\", nonce=\"n\"",
                     {"my realm", "", "n", "", ""}},
        ChallengeRow{"RealmWithComma", "WWW-Authenticate: Digest realm=\"a,b\", nonce=\"n\"", {"a b", "", "n", "", ""}},
        ChallengeRow{
            "RealmWithCommaBlank", "WWW-Authenticate: Digest realm=\"a, b\", nonce=\"n\"", {"a  b", "", "n", "", ""}},
        ChallengeRow{"QopList",
                     "WWW-Authenticate: Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\"",
                     {"r", "auth auth-int", "n", "", ""}},
        ChallengeRow{
            "Opaque", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"o p\"", {"r", "", "n", "", "o p"}},
        ChallengeRow{"CnonceIsNotNonce", "WWW-Authenticate: Digest nonce=\"n\", cnonce=\"c\"", {"", "", "n", "", ""}},
        ChallengeRow{"OpaqueHoldingANameSetsOnlyOpaque",
                     "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"xrealmx\"",
                     {"r", "", "n", "", "xrealmx"}},
        ChallengeRow{"NamesInAnyCase",
                     "WWW-Authenticate: Digest Realm=\"r\", NONCE=\"n\", Algorithm=md5-sess",
                     {"r", "", "n", "md5-sess", ""}},
        ChallengeRow{"UnterminatedQuote",
                     "WWW-Authenticate: Digest realm=\"open nonce=\"n\"",
                     {"open nonce=\"n", "", "", "", ""}},
        ChallengeRow{
            "Unquoted", "www-authenticate: DIGEST realm=r,nonce=n,algorithm=MD5-sess", {"r", "", "n", "MD5-sess", ""}},
        ChallengeRow{"Nothing", "WWW-Authenticate: Digest", {}}),
    [](const auto& info) { return info.param.name; });

// A fixed client nonce makes the lines reproducible.
struct LineRow {
    const char* name;
    // The whole header line with its name, as readDigestChallenge takes it; empty when the server
    // sent none.
    const char* challenge;
    const char* method;
    const char* uri;
    // Enters the hash only for auth-int, so the other rows leave it empty.
    const char* body;
    const char* expected; // nullptr: no line
};

class DigestAuthLine : public ::testing::TestWithParam<LineRow> {};

TEST_P(DigestAuthLine, AnswersTheChallenge)
{
    const LineRow& row = GetParam();
    // The braces fill the request by position: challenge line, user name, password, method, URI,
    // body and client nonce.
    const auto line =
        digestAuthLine({row.challenge, "Mufasa", "Circle Of Life", row.method, row.uri, row.body, "0a4f113b"});
    // A challenge that cannot be answered gives no line at all, not an empty one. Where a line is
    // expected, the placeholder makes a missing one fail the comparison instead of reading an
    // empty optional.
    if (!row.expected)
        EXPECT_FALSE(line.has_value());
    else
        EXPECT_EQ(line.value_or("(none)"), row.expected);
}

// A macro and not a constant, because adjacent string literals are joined when compiled: a row can
// append ", algorithm=md5" right behind it. It ends without a comma for that reason.
#define RFC_CHALLENGE                                                                                                  \
    "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth\", "                                            \
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\""
// The start that the answers to this realm and nonce share. What differs between rows follows it
// in a fixed order: algorithm, qop, nc, cnonce, response, opaque.
#define RFC_FIELDS                                                                                                     \
    "username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "                \
    "uri=\"/dir/index.html\""

// The first two rows have the same response, since opaque is only handed back and is not hashed.
// The algorithm is named in the answer only for MD5-sess, and in that spelling however the
// challenge wrote it; plain md5 is left out. The rows without a line have a qop list lacking auth
// and auth-int, another hash, a control character in a value that would be copied into the header,
// or no challenge.
INSTANTIATE_TEST_SUITE_P(
    Table, DigestAuthLine,
    ::testing::Values(
        // The worked example of RFC 2617, section 3.5.
        LineRow{"Rfc2617Example", RFC_CHALLENGE ", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"", "GET",
                "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS ", qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
                "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
        LineRow{"NoOpaqueEndsWithResponse", RFC_CHALLENGE, "GET", "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS ", qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
                "response=\"6629fae49393a05397450978507c4ef1\""},
        // The older form (RFC 2069): md5(HA1:nonce:HA2), no qop, nonce count or client nonce.
        LineRow{"NoQop",
                "WWW-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
                "GET", "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS ", response=\"670fd8c2df070c60b045671b8b24ff02\""},
        LineRow{"Md5Sess", RFC_CHALLENGE ", algorithm=MD5-sess", "GET", "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS
                ", algorithm=MD5-sess, qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
                "response=\"8e3825c57e897f5a0dec6c2d4e5059d0\""},
        LineRow{"Md5SessInLowerCaseQuoted", RFC_CHALLENGE ", algorithm=\"md5-sess\"", "GET", "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS
                ", algorithm=MD5-sess, qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
                "response=\"8e3825c57e897f5a0dec6c2d4e5059d0\""},
        // MD5-sess hashes the client nonce into HA1, so it is sent also without a qop.
        LineRow{"Md5SessNoQop",
                "WWW-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                "algorithm=MD5-sess",
                "GET", "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS ", algorithm=MD5-sess, cnonce=\"0a4f113b\", "
                "response=\"4726bc10c33fa6cb357eb27807b1cce8\""},
        // HA2 = MD5(method:uri:MD5(body)), as RFC 2617 defines it.
        LineRow{"AuthInt",
                "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth-int\", "
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
                "POST", "/dir/index.html", "a=b",
                "Authorization: Digest " RFC_FIELDS ", qop=\"auth-int\", nc=00000001, cnonce=\"0a4f113b\", "
                "response=\"31acff116b570c1d227b3736bd60821d\""},
        // RFC 2617's own challenge offers a list; it is answered with auth.
        LineRow{"QopListAnsweredWithAuth",
                "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
                "GET", "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS ", qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
                "response=\"6629fae49393a05397450978507c4ef1\""},
        LineRow{"AlgorithmAndQopInAnyCase", RFC_CHALLENGE ", algorithm=md5", "GET", "/dir/index.html", "",
                "Authorization: Digest " RFC_FIELDS ", qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
                "response=\"6629fae49393a05397450978507c4ef1\""},
        LineRow{"QopWithoutAuthUnsupported", "WWW-Authenticate: Digest realm=\"r\", qop=\"auth-conf\", nonce=\"n\"",
                "GET", "/", "", nullptr},
        LineRow{"Sha256Unsupported", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", "GET", "/",
                "", nullptr},
        LineRow{"ControlCharacterInValue", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\x7F\"", "GET", "/", "",
                nullptr},
        LineRow{"NoChallenge", "", "GET", "/", "", nullptr}),
    [](const auto& info) { return info.param.name; });

// Unlike SetAuth, which makes nothing from an empty pair, the Digest answer is still built. The
// challenge has no qop, so the client nonce passed in shows up neither in the line nor in the
// hash.
TEST(DigestAuthLine, EmptyCredentialsGoOutAsAnEmptyUserName)
{
    const auto line =
        digestAuthLine({"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", "", "", "POST", "/x", "", "ABCDEF01"});
    // MD5(MD5(":r:") ":n:" MD5("POST:/x")), worked out independently.
    EXPECT_EQ(line.value_or(""),
              "Authorization: Digest username=\"\", realm=\"r\", nonce=\"n\", uri=\"/x\", "
              "response=\"c59ce3cd048b51368914d37b75b0159b\"");
}

TEST(MakeCnonce, IsEightUpperCaseHexDigitsThatChange)
{
    const std::string a = makeCnonce();
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    bool changed = false;
    // Two draws may be equal by chance, so a single comparison could fail now and then. Up to
    // eight more are drawn, and the first that differs ends the loop.
    for (int i = 0; i < 8 && !changed; ++i)
        changed = makeCnonce() != a;
    EXPECT_TRUE(changed);
}

} // namespace
} // namespace linkvane::http
