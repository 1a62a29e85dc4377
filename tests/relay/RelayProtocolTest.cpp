#include <gtest/gtest.h>

#include "relay/RelayProtocol.h"

namespace {

using namespace linkvane::relay;

Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ByteView viewOf(std::string_view text)
{
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(RelayOpeningTest, TokenGoesOutOneBytePerCodeUnit)
{
    EXPECT_EQ(openingToken("abc"), "abc");
    EXPECT_EQ(openingToken(""), "");
    EXPECT_EQ(openingToken("t\xC3\xA9t"), "t?t");
    EXPECT_EQ(openingToken("\xF0\x9F\x98\x80"), "??");
}

TEST(RelayAnswerTest, OnlyTheExactAnswerAccepts)
{
    EXPECT_TRUE(acceptsTunnel(viewOf("V1CCR200")));
    for (const char* refusal : {"V1CCR201", "v1ccr200", "V1CCR2OO", "X1CCR200", "V1CCR403"})
        EXPECT_FALSE(acceptsTunnel(viewOf(refusal))) << refusal;
    EXPECT_FALSE(acceptsTunnel(viewOf("V1CCR20")));
}

TEST(DatagramFrameTest, EncodesLengthBigEndianBeforeThePayload)
{
    const Bytes payload(300, 0x5A);
    const Bytes frame = encodeDatagramFrame(payload);
    ASSERT_EQ(frame.size(), 304u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), bytesOf({0xAA, 0x40, 0x01, 0x2C}));
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), payload);
}

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> datagrams;
    std::size_t held; // bytes of an incomplete frame left waiting at the end
};

class DatagramDecodeTest : public ::testing::TestWithParam<DecodeCase> {
protected:
    // The stream fed to one reader in the pieces given by the cut positions.
    static std::vector<Bytes> feedInPieces(const Bytes& stream, const std::vector<std::size_t>& cuts, std::size_t& held)
    {
        DatagramFrameReader reader;
        std::vector<Bytes> delivered;
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            reader.feed(ByteView(stream).subspan(from, cut - from),
                        [&](ByteView payload) { delivered.emplace_back(payload.begin(), payload.end()); });
            from = cut;
        }
        reader.feed(ByteView(stream).subspan(from),
                    [&](ByteView payload) { delivered.emplace_back(payload.begin(), payload.end()); });
        held = reader.held();
        return delivered;
    }
};

TEST_P(DatagramDecodeTest, DeliversCompleteFramesInOrderWhereverTheReadsSplitThem)
{
    const DecodeCase& row = GetParam();
    std::size_t held = 0;
    EXPECT_EQ(feedInPieces(row.stream, {}, held), row.datagrams) << "in one read";
    EXPECT_EQ(held, row.held);
    for (std::size_t cut = 1; cut < row.stream.size(); ++cut) {
        EXPECT_EQ(feedInPieces(row.stream, {cut}, held), row.datagrams) << "split at " << cut;
        EXPECT_EQ(held, row.held) << "split at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < row.stream.size(); ++cut)
        everyByte.push_back(cut);
    EXPECT_EQ(feedInPieces(row.stream, everyByte, held), row.datagrams) << "one byte per read";
}

const Bytes kFrameAB = bytesOf({0xAA, 0x40, 0x00, 0x02, 'a', 'b'});
const Bytes kFrameC = bytesOf({0xAA, 0x40, 0x00, 0x01, 'c'});
const Bytes kEmptyFrame = bytesOf({0xAA, 0x40, 0x00, 0x00});

INSTANTIATE_TEST_SUITE_P(
    Streams, DatagramDecodeTest,
    ::testing::Values(
        DecodeCase{"OneFrame", kFrameAB, {bytesOf({'a', 'b'})}, 0},
        DecodeCase{"TwoFramesInOrder", kFrameAB + kFrameC, {bytesOf({'a', 'b'}), bytesOf({'c'})}, 0},
        DecodeCase{"EmptyFrameThenFullFrame", kEmptyFrame + kFrameC, {Bytes{}, bytesOf({'c'})}, 0},
        DecodeCase{"IncompleteFrameWaits", bytesOf({0xAA, 0x40, 0x00, 0x05, 'a', 'b'}), {}, 6},
        DecodeCase{
            "IncompleteFrameAfterAGoodOne", kFrameC + bytesOf({0xAA, 0x40, 0x01, 0x00, 'x'}), {bytesOf({'c'})}, 5},
        DecodeCase{"IncompleteHeaderWaits", kFrameC + bytesOf({0xAA, 0x40, 0x00}), {bytesOf({'c'})}, 3},
        DecodeCase{"BadStartSkipsToTheNextFrame", bytesOf({0x01, 0x02, 0x03}) + kFrameAB, {bytesOf({'a', 'b'})}, 0},
        DecodeCase{"BadStartWithoutAnyFrameKeepsAPossibleStart", bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 0xAA}), {}, 1},
        DecodeCase{"MiddleOfAFrameThenAFrame",
                   bytesOf({'z', 'z', 0x40}) + kFrameC + kFrameAB,
                   {bytesOf({'c'}), bytesOf({'a', 'b'})},
                   0},
        DecodeCase{"MarkBytesInsideAPayload",
                   bytesOf({0xAA, 0x40, 0x00, 0x03, 0xAA, 0x40, 0x00}) + kFrameC,
                   {bytesOf({0xAA, 0x40, 0x00}), bytesOf({'c'})},
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatagramFrameTest, LargestPayloadRoundTrips)
{
    const Bytes payload(kMaxFramePayload, 0x11);
    std::vector<Bytes> delivered;
    DatagramFrameReader reader;
    reader.feed(encodeDatagramFrame(payload), [&](ByteView p) { delivered.emplace_back(p.begin(), p.end()); });
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], payload);
    EXPECT_EQ(reader.held(), 0u);
}

} // namespace
