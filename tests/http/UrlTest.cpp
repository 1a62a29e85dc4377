/*
 * Checks how a URL becomes what a request needs: the name for TLS, the split into https flag,
 * host, port and target, and the encoding of text for use in a URL. Most rules stand as table
 * rows, and a row's name becomes part of the test's name. The split does not reject odd input: the
 * tables fix what a malformed port, a missing scheme or an empty URL turns into.
 */
#include <gtest/gtest.h>

#include "http/HTTPcall.h"
#include "http/TlsServerName.h"
#include "http/UrlSplit.h"

namespace linkvane::http {
namespace {

// The name asked for and checked in TLS: a fully qualified name's final dot is no part of it.
TEST(TlsServerName, IsTheHostLessTheFinalDotOfAFullyQualifiedName)
{
    // At most one dot comes off, so "a.." keeps its first. A lone "." stays whole, since cutting
    // it would leave an empty name.
    const struct {
        const char* host;
        const char* name;
    } rows[] = {{"service.example.com.", "service.example.com"},
                {"service.example.com", "service.example.com"},
                {"localhost.", "localhost"},
                {".", "."},
                {"a..", "a."}};
    for (const auto& row : rows)
        EXPECT_EQ(tlsServerName(row.host), row.name) << row.host;
}

struct SplitRow {
    // Becomes the test's suffix, so it must be unique within the table and made of letters, digits
    // or underscores, as GoogleTest requires.
    const char* name;
    const char* url;
    bool https;
    const char* host;
    int port;
    // Path with its query and fragment; "/" when the URL has no path.
    const char* target;
};

class UrlSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(UrlSplit, CutsTheUrlIntoFlagHostPortAndTarget)
{
    const SplitRow& row = GetParam();
    const UrlTarget to = splitUrl(row.url);
    EXPECT_EQ(to.https, row.https);
    EXPECT_EQ(to.host, row.host);
    EXPECT_EQ(to.port, row.port);
    EXPECT_EQ(to.target, row.target);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlSplit,
                         ::testing::Values(SplitRow{"HttpsWithQuery", "https://h/p?q=1", true, "h", 443, "/p?q=1"},
                                           SplitRow{"PortAndPath", "http://h:8080/p", false, "h", 8080, "/p"},
                                           SplitRow{"HostOnly", "http://h", false, "h", 80, "/"},
                                           SplitRow{"NoSchemeWithPort", "h:81", false, "h", 81, "/"},
                                           SplitRow{"ColonInPath", "http://h/a:b", false, "h", 80, "/a:b"},
                                           SplitRow{"HttpsInPath", "http://h/https/x", false, "h", 80, "/https/x"},
                                           SplitRow{"HttpsInHost", "http://https:81/", false, "https", 81, "/"},
                                           SplitRow{"SchemeInCapitals", "HTTPS://h/", true, "h", 443, "/"},
                                           SplitRow{"LocationWithItsBlank", " https://h/x", true, "h", 443, "/x"},
                                           SplitRow{"PortLetters", "https://h:abc/x", true, "h", 80, "/x"},
                                           SplitRow{"PortEmpty", "https://h:/x", true, "h", 80, "/x"},
                                           SplitRow{"PortTrailingLetters", "http://h:81x/", false, "h", 80, "/"},
                                           SplitRow{"FragmentKept", "http://h/p#f", false, "h", 80, "/p#f"},
                                           SplitRow{"TextBeforeScheme", "see https://h:9/p", false, "h", 9, "/p"},
                                           SplitRow{"RelativeKeepsBlank", " /x", false, " ", 80, "/x"},
                                           SplitRow{"Empty", "", false, "", 80, "/"}),
                         [](const auto& info) { return info.param.name; });

struct EncodeRow {
    const char* name;
    const char* text;
    const char* encoded;
};

class UrlEncode : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(UrlEncode, EncodesEachUtf8Byte)
{
    // Works on bytes, not characters: the one letter C3 A9 comes out as two escapes, %C3%A9.
    EXPECT_EQ(urlEncode(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlEncode,
                         ::testing::Values(EncodeRow{"BlankIsPlus", "a b", "a+b"},
                                           EncodeRow{"NonAsciiAsUtf8", "\xC3\xA9", "%C3%A9"},
                                           EncodeRow{"Plus", "+", "%2B"}, EncodeRow{"Ampersand", "&", "%26"},
                                           EncodeRow{"Equals", "=", "%3D"},
                                           EncodeRow{"MarksKept", "-_.!~*'()", "-_.!~*'()"},
                                           EncodeRow{"AlphaNumKept", "AZaz09", "AZaz09"},
                                           EncodeRow{"Reserved", "/?:@$,;#%\"", "%2F%3F%3A%40%24%2C%3B%23%25%22"},
                                           EncodeRow{"Controls", "\r\n", "%0D%0A"}, EncodeRow{"Empty", "", ""}),
                         [](const auto& info) { return info.param.name; });

TEST(IsUnreservedChar, IsTrueExactlyForRfc2396Unreserved)
{
    std::string kept;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int c = 0; c < 256; ++c)
        if (isUnreservedChar(static_cast<unsigned char>(c)))
            kept.push_back(static_cast<char>(c));
    // The loop collects in ascending byte order, so the expected text is sorted by code: 62
    // letters and digits plus 9 marks. The blank is not among them; urlEncode turns it into a
    // plus.
    EXPECT_EQ(kept, "!'()*-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

} // namespace
} // namespace linkvane::http
