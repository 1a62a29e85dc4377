/*
 * Checks the text helpers of the HTTP code against literal tables: cutting at a delimiter,
 * Windows-1252 to UTF-8, picking parts out of a response head, and reading decimal numbers. They
 * are called as plain functions, with no connection and no state shared between tests. Blanks are
 * compared exactly, because headerValue keeps those after the colon and mediaType is the one that
 * trims.
 */
#include <gtest/gtest.h>

#include "http/Decimal.h"
#include "http/ResponseHead.h"
#include "http/SplitDelimited.h"
#include "http/Windows1252.h"

namespace linkvane::http {
namespace {

TEST(SplitDelimited, IsStrict)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"a=b=c", {"a", "b", "c"}},
        {"a=", {"a", ""}},
        {"=a", {"", "a"}},
        {"a==b", {"a", "", "b"}},
        {" a = \"b=c\" ", {" a ", " \"b", "c\" "}},
        {"", {}},
    };
    // One vector serves all rows and starts dirty, so a split that appended instead of replacing
    // would fail. The last row expects no pieces at all for an empty text, not one empty piece.
    std::vector<std::string> pieces{"stale"};
    for (const auto& [text, expected] : rows) {
        splitDelimited('=', text, pieces);
        EXPECT_EQ(pieces, expected) << text;
    }
}

TEST(Windows1252, DecodesEveryByte)
{
    EXPECT_EQ(decodeWindows1252("\xC3\xA9"), "\xC3\x83\xC2\xA9"); // U+00C3 U+00A9, not "é"
    EXPECT_EQ(decodeWindows1252("caf\xE9 \x80 \x9F \xFF"), "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8 \xC3\xBF");
    // The bytes the code page leaves undefined keep their own code point.
    EXPECT_EQ(decodeWindows1252("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    // The length is spelled out because a plain literal would end at the zero byte.
    EXPECT_EQ(decodeWindows1252(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Windows1252, MapsTheHighControlRangeAsTheCodePageDoes)
{
    std::string all;
    for (int b = 0x80; b <= 0x9F; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(decodeWindows1252(all),
              "\xE2\x82\xAC\xC2\x81\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1"
              "\xCB\x86\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC2\x8D\xC5\xBD\xC2\x8F"
              "\xC2\x90\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94"
              "\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC2\x9D\xC5\xBE\xC5\xB8");
}

TEST(ResponseHead, HeaderLookupTakesTheFirstExactNameIgnoringCase)
{
    const HeaderList head = {"HTTP/1.1 200 OK", "content-length: 5", "Content-Length : 7",
                             "Location:  a:b",  "Content-Length: 9", "X-Empty:"};
    // Three entries resemble the name; the first wins although its case differs, hence 5 and not 7
    // or 9.
    EXPECT_EQ(headerValue(head, "Content-Length"), " 5");
    EXPECT_EQ(headerValue(head, "LOCATION"), "  a:b");
    EXPECT_EQ(headerValue(head, "X-Empty"), "");
    // An absent header gives the same result as the empty X-Empty, so the value alone cannot tell
    // them apart.
    EXPECT_EQ(headerValue(head, "Content-Type"), "");
}

TEST(ResponseHead, MediaTypeIsTrimmedThenCut)
{
    EXPECT_EQ(mediaType(" text/plain; charset=UTF-8"), "text/plain");
    EXPECT_EQ(mediaType(" text/plain ; x"), "text/plain ");
    EXPECT_EQ(mediaType("\t application/xml \r"), "application/xml");
    EXPECT_EQ(mediaType(""), "");
}

TEST(ResponseHead, StatusCodeTextLiesBetweenTheFirstTwoBlanks)
{
    EXPECT_EQ(statusCodeText("HTTP/1.1 200 OK"), "200");
    EXPECT_EQ(statusCodeText("HTTP/1.1 200"), "200");
    EXPECT_EQ(statusCodeText("HTTP/1.1"), "HTTP/1.1");
    // Two blanks in a row enclose nothing, so the code is empty rather than the 200 after them.
    EXPECT_EQ(statusCodeText("HTTP/1.1  200"), "");
}

TEST(ResponseHead, HeadBytesAboveAsciiBecomeReplacementCharacters)
{
    EXPECT_EQ(decodeHeadLine("a\xE9z"), "a\xEF\xBF\xBDz");
}

TEST(Decimal, ReadsWholeSigned32BitNumbersOnly)
{
    EXPECT_EQ(parseDecimal("200"), 200);
    EXPECT_EQ(parseDecimal("-5"), -5);
    EXPECT_EQ(parseDecimal("+7"), 7);
    EXPECT_EQ(parseDecimal("2147483647"), 2147483647);
    // No partial or clamped results: 10x does not give 10, and 2147483648, one past the largest
    // value, gives none.
    for (const char* bad : {"", "abc", "10x", " 1", "2147483648", "+-1", "0x10", "1.0"})
        EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
}

} // namespace
} // namespace linkvane::http
