/*
 * Checks how UTF-8 text becomes the wire form, one byte for each UTF-16 unit, and how text is
 * shortened to a number of characters. Both suites are tables whose rows hold an input with its
 * expected results. A wire row sends one input through the conversion, the length and the validity
 * check, which shows that the three agree on it.
 */
#include <gtest/gtest.h>

#include "common/WireText.h"

namespace {

struct WireCase {
    const char* name;
    std::string utf8;
    std::string wire;
    // Equals wire.size() in every row.
    std::size_t units;
    bool validUtf8;
};

class WireTextTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireTextTest, OneByteForEachUtf16CodeUnit)
{
    EXPECT_EQ(linkvane::toWireAscii(GetParam().utf8), GetParam().wire);
    EXPECT_EQ(linkvane::utf16Length(GetParam().utf8), GetParam().units);
    EXPECT_EQ(linkvane::isValidUtf8(GetParam().utf8), GetParam().validUtf8);
}

// The character outside the basic plane takes two UTF-16 units, so its four bytes give two
// question marks. Each byte of an invalid sequence counts as one unit: the three bytes of the
// encoded surrogate give three.
INSTANTIATE_TEST_SUITE_P(Texts, WireTextTest,
                         ::testing::Values(WireCase{"Empty", "", "", 0, true}, WireCase{"Ascii", "abc", "abc", 3, true},
                                           WireCase{"TwoByteCharacter", "\xC3\xA9", "?", 1, true},
                                           WireCase{"ThreeByteCharacter",
                                                    "\xE2\x82\xAC"
                                                    "x",
                                                    "?x", 2, true},
                                           WireCase{"OutsideBasicPlane", "\xF0\x9F\x98\x80", "??", 2, true},
                                           WireCase{"LoneContinuationByte",
                                                    "\x80"
                                                    "a",
                                                    "?a", 2, false},
                                           WireCase{"TruncatedSequence", "a\xE2\x82", "a??", 3, false},
                                           WireCase{"ControlCharactersPass", std::string("\x7F\x01", 2),
                                                    std::string("\x7F\x01", 2), 2, true},
                                           WireCase{"Overlong", "\xC0\xAF", "??", 2, false},
                                           WireCase{"Surrogate", "\xED\xA0\x80", "???", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundCase {
    const char* name;
    std::string text;
    // Counts characters, not bytes, and leaves out the ellipsis added after a cut: "abcdef" with 5
    // becomes five letters and the ellipsis.
    std::size_t max;
    std::string bounded;
};

class BoundedTextTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundedTextTest, CutsWholeCharactersAndMarksTheCut)
{
    EXPECT_EQ(linkvane::boundedText(GetParam().text, GetParam().max), GetParam().bounded);
}

// The multi-byte row holds characters of 2, 3, 4 and 1 bytes; a maximum of 3 keeps the first nine
// bytes whole and drops the x.
INSTANTIATE_TEST_SUITE_P(
    Texts, BoundedTextTest,
    ::testing::Values(BoundCase{"Shorter", "abc", 5, "abc"}, BoundCase{"Exactly", "abcde", 5, "abcde"},
                      BoundCase{"Longer", "abcdef", 5, "abcde\xE2\x80\xA6"},
                      BoundCase{"MultiByteCharactersCountOnce", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3,
                                "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\xA6"},
                      BoundCase{"InvalidBytesCountOne", "\x80\x80\x80", 2, "\x80\x80\xE2\x80\xA6"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
