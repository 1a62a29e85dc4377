/*
 * Pins the bytes spoken with the relay: the token as it is sent, the answer that accepts a tunnel,
 * and the frames that carry datagrams over a stream. A frame is 0xAA 0x40, a two-byte big-endian
 * length and the payload. The encoder and the reader are tested alone first, with the stream cut
 * at each position, because a stream read may end anywhere. The last suite then sends damaged
 * sequences through a real tunnel, from a scripted relay to a UDP client.
 */
#include <gtest/gtest.h>

#include "FreePort.h"
#include "TestRelay.h"
#include "TestUdpClient.h"
#include "Waiting.h"
#include "relay/RelayProtocol.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane::relay;
using linkvane::test::eventually;

// Takes ints so that hex values and character literals can stand in one list without narrowing
// errors; each is cut to its low eight bits.
Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The left side is taken by value, so chains such as kFrameAB + kFrameC extend a copy and leave
// the shared constants alone.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The view does not own its bytes; the text must outlive it, as the string literals passed here
// do.
ByteView viewOf(std::string_view text)
{
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(RelayOpeningTest, TokenGoesOutOneBytePerCodeUnit)
{
    EXPECT_EQ(openingToken("abc"), "abc");
    EXPECT_EQ(openingToken(""), "");
    // The two UTF-8 bytes C3 A9 are one character and one UTF-16 code unit, so one question mark
    // goes out, not two.
    EXPECT_EQ(openingToken("t\xC3\xA9t"), "t?t");
    // Four UTF-8 bytes for one character beyond the basic plane, which takes two UTF-16 code
    // units: two question marks.
    EXPECT_EQ(openingToken("\xF0\x9F\x98\x80"), "??");
}

TEST(RelayAnswerTest, OnlyTheExactAnswerAccepts)
{
    EXPECT_TRUE(acceptsTunnel(viewOf("V1CCR200")));
    // Near misses: another last digit, a lower-case prefix, letters O in place of zeros, another
    // first letter, and a refusal code.
    for (const char* refusal : {"V1CCR201", "v1ccr200", "V1CCR2OO", "X1CCR200", "V1CCR403"})
        EXPECT_FALSE(acceptsTunnel(viewOf(refusal))) << refusal;
    // Seven of the eight bytes: a correct beginning is not yet an acceptance.
    EXPECT_FALSE(acceptsTunnel(viewOf("V1CCR20")));
}

TEST(DatagramFrameTest, EncodesLengthBigEndianBeforeThePayload)
{
    // 300 is 0x012C, so both length bytes are non-zero and differ; a swapped byte order would
    // show. The frame is 4 + 300 = 304 bytes.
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
        // One reader takes all the pieces, since what it holds between feeds is what is tested.
        // The cuts must ascend and lie within the stream: for six bytes, the cut 2 feeds two bytes
        // and then four.
        DatagramFrameReader reader;
        std::vector<Bytes> delivered;
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            // The payload is copied out, so the results do not depend on the view once the
            // callback has returned.
            reader.feed(ByteView(stream).subspan(from, cut - from),
                        [&](ByteView payload) { delivered.emplace_back(payload.begin(), payload.end()); });
            from = cut;
        }
        // The rest after the last cut; with no cuts, this is the whole stream in one feed.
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
    // Runs from 1 to size - 1, so neither piece is empty: a six-byte frame is split in five ways,
    // two of them inside the payload.
    for (std::size_t cut = 1; cut < row.stream.size(); ++cut) {
        EXPECT_EQ(feedInPieces(row.stream, {cut}, held), row.datagrams) << "split at " << cut;
        EXPECT_EQ(held, row.held) << "split at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < row.stream.size(); ++cut)
        everyByte.push_back(cut);
    // With these cuts each feed carries a single byte, so the header itself arrives in four parts.
    EXPECT_EQ(feedInPieces(row.stream, everyByte, held), row.datagrams) << "one byte per read";
}

const Bytes kFrameAB = bytesOf({0xAA, 0x40, 0x00, 0x02, 'a', 'b'});
const Bytes kFrameC = bytesOf({0xAA, 0x40, 0x00, 0x01, 'c'});
// A complete frame of length 0: the reader consumes it, with nothing held and nothing delivered.
const Bytes kEmptyFrame = bytesOf({0xAA, 0x40, 0x00, 0x00});

// The rows fix the length limit from both sides: 0x2000 (8192) waits for its rest, 0x2001 is taken
// as no frame, and the search goes on behind it. Held bytes include the header: a length of 5 with
// two bytes present holds 4 + 2 = 6. After a bad start only a possible beginning is kept, such as
// a final 0xAA. Mark bytes inside a payload are data, because the length of the frame around them
// decides.
INSTANTIATE_TEST_SUITE_P(
    Streams, DatagramDecodeTest,
    ::testing::Values(
        DecodeCase{"OneFrame", kFrameAB, {bytesOf({'a', 'b'})}, 0},
        DecodeCase{"TwoFramesInOrder", kFrameAB + kFrameC, {bytesOf({'a', 'b'}), bytesOf({'c'})}, 0},
        DecodeCase{"EmptyFrameIsDropped", kEmptyFrame + kFrameC + kEmptyFrame, {bytesOf({'c'})}, 0},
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
        DecodeCase{"LongestLengthSwallowsNoFrameAfterIt",
                   bytesOf({0xAA, 0x40, 0xFF, 0xFF}) + kFrameAB + kFrameC,
                   {bytesOf({'a', 'b'}), bytesOf({'c'})},
                   0},
        DecodeCase{"LengthOverTheLargestDatagramIsNoFrame",
                   bytesOf({0xAA, 0x40, 0x20, 0x01, 'x', 'y'}) + kFrameC,
                   {bytesOf({'c'})},
                   0},
        DecodeCase{"LengthOverTheLargestDatagramWithoutAFrameAfterItKeepsNothing",
                   bytesOf({0xAA, 0x40, 0x80, 0x00, 1, 2, 3}),
                   {},
                   0},
        DecodeCase{"LargestDatagramWaitsForItsRest", bytesOf({0xAA, 0x40, 0x20, 0x00, 'x'}), {}, 5},
        DecodeCase{"MarkBytesInsideAPayload",
                   bytesOf({0xAA, 0x40, 0x00, 0x03, 0xAA, 0x40, 0x00}) + kFrameC,
                   {bytesOf({0xAA, 0x40, 0x00}), bytesOf({'c'})},
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatagramFrameTest, LargestPayloadRoundTrips)
{
    const Bytes payload(kMaxDatagramPayload, 0x11);
    std::vector<Bytes> delivered;
    DatagramFrameReader reader;
    // The encoded frame is a temporary that lives until feed returns, which is enough because the
    // callback runs within feed.
    reader.feed(encodeDatagramFrame(payload), [&](ByteView p) { delivered.emplace_back(p.begin(), p.end()); });
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], payload);
    EXPECT_EQ(reader.held(), 0u);
}

// The frame "end" must not occur in a row's own replies, since the test takes it as the signal
// that everything before it has been handled.
struct RelayBytesCase {
    const char* name;
    std::string bytes;                 // what the relay sends, before one last frame "end"
    std::vector<std::string> received; // what the KNX tool receives before "end"
};

// Ten frames, so that a reader believing a false length before them would lose replies visibly,
// not just delay one.
std::string tenReplies()
{
    std::string frames;
    for (int i = 0; i < 10; ++i)
        frames += linkvane::test::frameOf("reply " + std::to_string(i));
    return frames;
}

std::vector<std::string> tenRepliesReceived()
{
    std::vector<std::string> replies;
    for (int i = 0; i < 10; ++i)
        replies.push_back("reply " + std::to_string(i));
    return replies;
}

// Bad frame sequences from the relay of a datagram tunnel, and what the KNX tool gets of them.
class RelayBytesToToolTest : public ::testing::TestWithParam<RelayBytesCase> {};

TEST_P(RelayBytesToToolTest, ToolReceivesTheWholeFramesAfterBadOnes)
{
    linkvane::test::RelayScript script;
    // Must be the token given to Connect below; with frames set, the relay records datagrams
    // rather than raw bytes.
    script.token = "knx";
    script.frames = true;
    linkvane::test::TestRelay relay(script);
    TRemoteConnections registry;
    const std::uint16_t localPort = linkvane::test::freeLocalUdpPort();
    ASSERT_FALSE(
        registry.Connect(3, TunnelKind::Knx, "127.0.0.1", relay.port(), Transport::Datagram, "knx", localPort, {}));
    linkvane::test::TestUdpClient tool;
    // Connect is not told the tool's address, so the tunnel learns it from this datagram. Seeing
    // it at the relay also shows that the opening is over before the bad bytes are sent.
    tool.sendTo(localPort, "hello");
    ASSERT_TRUE(eventually([&] { return relay.connection(0).datagrams == std::vector<std::string>{"hello"}; }));

    relay.send(0, GetParam().bytes + linkvane::test::frameOf("end"));
    // Waiting for the last frame gives a definite end: an unwanted datagram before it would
    // already be in the list, without a fixed sleep.
    ASSERT_TRUE(eventually([&] { return !tool.received().empty() && tool.received().back().bytes == "end"; }));
    std::vector<std::string> received;
    for (const auto& datagram : tool.received())
        received.push_back(datagram.bytes);
    // Drops the "end" marker; the wait above guarantees that the list is not empty.
    received.pop_back();
    EXPECT_EQ(received, GetParam().received);
}

// The byte strings carry explicit sizes, which must be kept in step with the literals: four header
// bytes, or four and the two letters "zz". An empty frame passed on by mistake would show as an
// empty string among the received datagrams.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RelayBytesToToolTest,
    ::testing::Values(RelayBytesCase{"LongestLengthThenTenReplies", std::string("\xAA\x40\xFF\xFF", 4) + tenReplies(),
                                     tenRepliesReceived()},
                      RelayBytesCase{"LengthOverTheLargestDatagramThenAReply",
                                     std::string("\xAA\x40\x20\x01zz", 6) + linkvane::test::frameOf("reply"),
                                     {"reply"}},
                      RelayBytesCase{"EmptyFramesAroundAReply",
                                     linkvane::test::frameOf("") + linkvane::test::frameOf("reply")
                                         + linkvane::test::frameOf(""),
                                     {"reply"}},
                      RelayBytesCase{"NoiseThenAReply", "noise" + linkvane::test::frameOf("reply"), {"reply"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
