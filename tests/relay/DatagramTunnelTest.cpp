/*
 * Drives a datagram tunnel from end to end: local UDP tools send to localPort, the tunnel carries
 * their datagrams as frames over a connection to a TestRelay, and frames from the relay come back
 * as datagrams. A test sets up its relay script, opens the tunnel and only then lets tools send,
 * since opening picks the local port. Results are read from three places: what the tools received,
 * what the relay recorded per connection, and the recorded events and trace lines. Closing has two
 * halves, kStream for the local endpoint and kDatagram for the relay leg.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "DatagramFixture.h"
#include "TestClient.h"

namespace {

using namespace linkvane::test;
using linkvane::mainThread;
using Then = RelayScript::Then;

class DatagramTunnelTest : public DatagramFixture {};

TEST_F(DatagramTunnelTest, RelayConnectedReachesTheCallerBeforeConnectReturns)
{
    openTunnel(framedEcho());
    // Read with no wait after openTunnel, so the event must already be there when Connect returns.
    // The opening text further down does need a wait, because the relay reads it on its own side.
    const auto fired = events.events();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].code, kConnected);
    EXPECT_TRUE(fired[0].onMainThread);
    EXPECT_EQ(fired[0].transport, kDatagram);
    EXPECT_EQ(fired[0].kind, kKnx);
    EXPECT_EQ(fired[0].iid, 2u);
    ASSERT_TRUE(eventually([&] { return relay->connection(0).opening == "V1CCT1knx"; }));
}

TEST_F(DatagramTunnelTest, DatagramsBeforeTheAnswerGoOutAtOnceOneFrameEach)
{
    // A tunnel that held datagrams back until the relay's answer would wait forever here, as the
    // answer itself waits for the frames; relayGot would then time out.
    RelayScript script = framedEcho();
    // The answer waits until the three frames have come.
    script.answerAfterBytes = frameOf("a").size() + frameOf("bb").size() + frameOf(std::string(300, 'c')).size();
    openTunnel(script);
    TestUdpClient tool;
    tool.sendTo(localPort, "a");
    tool.sendTo(localPort, "bb");
    tool.sendTo(localPort, std::string(300, 'c'));
    ASSERT_TRUE(relayGot({"a", "bb", std::string(300, 'c')}));
    const auto connection = relay->connection(0);
    EXPECT_EQ(connection.beforeAnswer, frameOf("a") + frameOf("bb") + frameOf(std::string(300, 'c')));
}

// Each local tool (another user's included) has a relay leg of its own: no tool can turn
// another's replies to itself.
TEST_F(DatagramTunnelTest, EachSenderGetsItsOwnRepliesFromTheListenersAddress)
{
    openTunnel(framedEcho());
    TestUdpClient first;
    TestUdpClient second;
    // The first tool takes the leg that Connect opened, which is connection 0. Waiting for its
    // reply before the second tool sends fixes the numbering that the later checks rely on.
    first.sendTo(localPort, "a1");
    ASSERT_TRUE(eventually([&] { return first.received().size() == 1; }));
    second.sendTo(localPort, "b1");
    ASSERT_TRUE(eventually([&] { return second.received().size() == 1; }));
    first.sendTo(localPort, "a2");
    second.sendTo(localPort, "b2");
    ASSERT_TRUE(eventually([&] { return first.received().size() == 2; }));
    // At this point the second tool may well have been the last to send. A tunnel that answered
    // whoever sent last could hand it this frame, but connection 0 belongs to the first tool.
    relay->sendFrames(0, {"late for the first"});
    ASSERT_TRUE(eventually([&] { return first.received().size() == 3 && second.received().size() == 2; }));

    EXPECT_EQ(bytesReceivedBy(first), (std::vector<std::string>{"a1", "a2", "late for the first"}));
    EXPECT_EQ(bytesReceivedBy(second), (std::vector<std::string>{"b1", "b2"}));
    ASSERT_EQ(relay->connectionCount(), 2u);
    EXPECT_EQ(relay->connection(0).datagrams, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(relay->connection(1).datagrams, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(relay->connection(1).opening, "V1CCT1knx");
    for (const TestUdpClient* tool : {&first, &second}) {
        for (const auto& datagram : tool->received()) {
            EXPECT_EQ(datagram.from.address().to_string(), "127.0.0.1");
            EXPECT_EQ(datagram.from.port(), localPort);
        }
    }
    // Only the tunnel's own leg reports to its owner.
    EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(DatagramTunnelTest, ARefusedSecondSenderLeavesTheFirstUntouched)
{
    RelayScript script = framedEcho();
    // Connections count from 0, so the leg opened by Connect is accepted and the second tool's leg
    // is the first one refused.
    script.refuseFrom = 1;
    openTunnel(script);
    TestUdpClient first;
    TestUdpClient second;
    first.sendTo(localPort, "a1");
    ASSERT_TRUE(eventually([&] { return first.received().size() == 1; }));
    second.sendTo(localPort, "b1");
    ASSERT_TRUE(eventually([&] { return relay->connectionCount() == 2 && relay->connection(1).ended; }));
    // Sent once the refused leg has ended, and before a2. If it slipped onto the first tool's leg,
    // its echo would show up in the first tool's list, which must hold just a1 and a2.
    second.sendTo(localPort, "b2");
    first.sendTo(localPort, "a2");
    ASSERT_TRUE(eventually([&] { return first.received().size() == 2; }));
    EXPECT_EQ(bytesReceivedBy(first), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_TRUE(second.received().empty());
    // The refusal of an additional sender's leg is not reported to the tunnel's owner, neither as
    // Lost nor as Disconnected.
    EXPECT_EQ(events.count(linkvane::relay::RelayEvent::Lost), 0u);
    EXPECT_EQ(events.count(kDisconnected), 0u);
}

struct SplitCase {
    const char* name;
    std::vector<std::string> reads; // what the relay sends, each piece on its own
    // Payloads the tool must get from these reads, between the "hello" and "end" that the test
    // adds itself.
    std::vector<std::string> delivered;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class DatagramSplitTest : public DatagramTunnelTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(DatagramSplitTest, FramesSplitAcrossReadsArriveWhole)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    // Gives the leg a tool to reply to; payload that comes before any local datagram is dropped.
    tool.sendTo(localPort, "hello");
    ASSERT_TRUE(eventually([&] { return tool.received().size() == 1; }));

    for (const std::string& piece : GetParam().reads) {
        relay->send(0, piece);
        mainThread().serveFor(20ms); // let each piece arrive on its own
    }
    relay->sendFrames(0, {"end"}); // the relay connection stays usable after any split
    // "end" travels last on the same connection, so once it is here the pieces before it have been
    // dealt with, and the exact comparison below also catches extra or doubled datagrams.
    ASSERT_TRUE(eventually([&] { return tool.received().size() > 1 && bytesReceivedBy(tool).back() == "end"; }))
        << ::testing::PrintToString(bytesReceivedBy(tool)) << ::testing::PrintToString(trace.lines());

    std::vector<std::string> expected{"hello"};
    expected.insert(expected.end(), GetParam().delivered.begin(), GetParam().delivered.end());
    expected.push_back("end");
    EXPECT_EQ(bytesReceivedBy(tool), expected);
}

// A frame here is four header bytes and the payload; the fourth byte, 3, matches the length of
// "abc". Lengths are passed to std::string because the header holds a zero byte, at which a plain
// literal would end. "\x03" and "abc" are separate literals because a, b and c are hex digits and
// would be drawn into the escape. In the last row the stray "zz" is skipped and the frame after it
// still arrives.
INSTANTIATE_TEST_SUITE_P(
    Reads, DatagramSplitTest,
    ::testing::Values(SplitCase{"TwoFramesInOneRead", {frameOf("1") + frameOf("22")}, {"1", "22"}},
                      SplitCase{"AfterTheFirstHeaderByte",
                                {"\xAA",
                                 std::string("\x40\x00\x03"
                                             "abc",
                                             6)},
                                {"abc"}},
                      SplitCase{"AfterTheSecondHeaderByte",
                                {"\xAA\x40",
                                 std::string("\x00\x03"
                                             "abc",
                                             5)},
                                {"abc"}},
                      SplitCase{"AfterTheThirdHeaderByte",
                                {std::string("\xAA\x40\x00", 3),
                                 "\x03"
                                 "abc"},
                                {"abc"}},
                      SplitCase{"HeaderThenPayload", {std::string("\xAA\x40\x00\x03", 4), "abc"}, {"abc"}},
                      SplitCase{"InThePayload",
                                {std::string("\xAA\x40\x00\x03"
                                             "a",
                                             5),
                                 "bc" + frameOf("d")},
                                {"abc", "d"}},
                      SplitCase{"OutOfStepBytesBeforeAFrame", {"zz" + frameOf("y")}, {"y"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatagramTunnelTest, ARelayThatWritesHeaderAndPayloadApartLosesNoReply)
{
    RelayScript script = framedEcho();
    script.splitFrames = true;
    openTunnel(script);
    TestUdpClient tool;
    std::vector<std::string> sent;
    // One datagram at a time: the next goes out after the reply to the last, so a lost reply stops
    // the test at the datagram it belongs to instead of being hidden by later ones.
    for (int i = 0; i < 20; ++i) {
        sent.push_back("datagram " + std::to_string(i));
        tool.sendTo(localPort, sent.back());
        ASSERT_TRUE(eventually([&] { return tool.received().size() == sent.size(); }))
            << ::testing::PrintToString(bytesReceivedBy(tool));
    }
    EXPECT_EQ(bytesReceivedBy(tool), sent);
}

TEST_F(DatagramTunnelTest, AnEmptyDatagramDoesNotChangeWhereRepliesGo)
{
    openTunnel(framedEcho());
    TestUdpClient talker;
    TestUdpClient silent;
    talker.sendTo(localPort, "x");
    ASSERT_TRUE(eventually([&] { return talker.received().size() == 1; }));
    silent.sendTo(localPort, "");
    // An empty datagram brings no reply and no frame, so this trace line is the sign that the
    // tunnel has handled it. Without the wait the relay's frame could overtake it and the test
    // would prove nothing.
    ASSERT_TRUE(eventually([&] { return trace.count("lastUDPreceivedPort " + std::to_string(silent.port())) == 1; }));
    relay->sendFrames(0, {"for the talker"});
    EXPECT_TRUE(eventually([&] { return talker.received().size() == 2; }));
    EXPECT_TRUE(silent.received().empty());
    EXPECT_EQ(relay->connection(0).datagrams, (std::vector<std::string>{"x"}));
}

// Binds to the loopback port with address reuse on, which must be set before the bind to have an
// effect. It throws std::system_error when the port is refused. The socket uses the caller's
// io_context, which must outlive it.
asio::ip::udp::socket bindSharingUdp(asio::io_context& io, std::uint16_t port)
{
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    socket.set_option(asio::ip::udp::socket::reuse_address(true));
    socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    return socket;
}

TEST_F(DatagramTunnelTest, NoOtherSocketCanBindTheOpenTunnelsPort)
{
    openTunnel(framedEcho());
    asio::io_context io;
    EXPECT_THROW(bindSharingUdp(io, localPort), std::system_error);
}

// The parameter says who holds the port: true for a tunnel of the same registry, false for a plain
// socket outside it.
class TakenKnxPort : public DatagramTunnelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TakenKnxPort, FailsTheTunnelAsInUse)
{
    const bool byThisProgram = GetParam();
    asio::io_context io;
    // Declared after io so that it is destroyed first, and kept at test scope so that the port
    // stays taken during Connect.
    std::optional<asio::ip::udp::socket> other;
    if (byThisProgram) {
        openTunnel(framedEcho());
    } else {
        // The relay is started without a tunnel, so that there is something to connect to and the
        // taken local port is the one reason to fail.
        relay = std::make_unique<TestRelay>(framedEcho());
        localPort = freeLocalUdpPort();
        other.emplace(bindSharingUdp(io, localPort));
    }
    // Another device number makes this a different tunnel, so the port is the only thing the two
    // have in common.
    const std::error_code opened =
        registry->Connect(kDevice + 1, kKnx, "127.0.0.1", relay->port(), kDatagram, "knx", localPort, events.handler());
    EXPECT_EQ(opened, asio::error::address_in_use) << opened.message();
    // The failed attempt must not harm the tunnel that owns the port: it still echoes.
    if (byThisProgram) {
        TestUdpClient tool;
        tool.sendTo(localPort, "still mine");
        EXPECT_TRUE(eventually([&] { return bytesReceivedBy(tool) == std::vector<std::string>{"still mine"}; }));
    }
}

INSTANTIATE_TEST_SUITE_P(By, TakenKnxPort, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AnotherTunnel" : "AnotherProgram"; });

TEST(UdpListenerTest, ClosesWhileASecondSocketIsBoundToItsPort)
{
    const std::uint16_t port = freeLocalUdpPort();
    auto listener = std::make_shared<linkvane::relay::UdpListener>([](auto, const auto&) {});
    ASSERT_FALSE(listener->open("127.0.0.1", port, linkvane::relay::Tunnel::kKnxMulticastGroup));
    asio::io_context io;
    std::optional<asio::ip::udp::socket> other;
    try {
        other.emplace(bindSharingUdp(io, port));
    } catch (const std::system_error&) {
        // The listener does not share its port: the case cannot arise.
    }
    // Shared and captured by value, as is the listener, because a detached thread may outlive this
    // test's locals.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    // Closing runs on a thread of its own so that the main thread can go on waiting with a time
    // limit while deactivate works.
    std::thread closing([listener, closed] {
        listener->deactivate();
        *closed = true;
        mainThread().notifyWaiters();
    });
    EXPECT_TRUE(eventually([&] { return closed->load(); }));
    // A close that hangs fails the test instead of hanging it; one that has ended is
    // waited for, so that the thread is gone before the test program ends.
    if (closed->load())
        closing.join();
    else
        closing.detach();
}

TEST_F(DatagramTunnelTest, ARelayThatStopsReadingNeverHoldsTheListener)
{
    RelayScript script = framedEcho();
    script.then = Then::Stall;
    openTunnel(script);
    TestUdpClient tool;
    const std::string datagram(8192, 'k');
    // An empty datagram after each one: its trace line comes after every line of the one
    // before it, so the loop sees whether that one was dropped before it sends the next.
    const std::string handled = "lastUDPreceivedPort " + std::to_string(tool.port());
    // Until the relay's buffers are full the datagrams go out; then they are dropped,
    // and the listener goes on handling the next ones.
    std::size_t sent = 0;
    // Both datagrams of a round leave a trace line with the tool's port, so after round 3 the
    // count to reach is 6. The limit of 20000 rounds, about 164 MB, ends the loop if nothing is
    // ever dropped; the check after it then fails.
    while (trace.count("relay does not take datagrams: dropped 8192") == 0 && sent < 20000) {
        tool.sendTo(localPort, datagram);
        tool.sendTo(localPort, "");
        ++sent;
        eventually([&] { return trace.count(handled) >= 2 * sent; }, 2s);
    }
    EXPECT_EQ(trace.count("relay does not take datagrams: dropped 8192"), 1u);
    // Closing is part of the test: both halves must return although the relay still does not read.
    registry->DisConnect(kDevice, kKnx, kStream);
    registry->DisConnect(kDevice, kKnx, kDatagram);
}

TEST_F(DatagramTunnelTest, PayloadBeforeAnyLocalDatagramIsDropped)
{
    openTunnel(framedEcho());
    // The answer has to be out first, or the frame would reach the tunnel ahead of it.
    ASSERT_TRUE(eventually([&] { return relay->connection(0).answered; }));
    relay->sendFrames(0, {"nowhere to go"});
    // Port 0 stands for no sender yet. The list compared below holds only "now", so the dropped
    // payload is not kept for the first tool that turns up.
    ASSERT_TRUE(eventually([&] { return trace.count("returning to UDP port: 0") == 1; }));
    TestUdpClient tool;
    tool.sendTo(localPort, "now");
    EXPECT_TRUE(eventually([&] { return bytesReceivedBy(tool) == std::vector<std::string>{"now"}; }));
}

TEST_F(DatagramTunnelTest, OversizedDatagramIsDroppedAndTheListenerGoesOn)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    // One byte over the limit, then exactly at it. The relay's list must hold the second alone, so
    // the first is dropped whole rather than cut to 8192 bytes.
    tool.sendTo(localPort, std::string(8193, 'o'));
    tool.sendTo(localPort, std::string(8192, 'f'));
    EXPECT_TRUE(relayGot({std::string(8192, 'f')}));
}

TEST_F(DatagramTunnelTest, FailedRelayConnectLeavesConnectWithAnErrorAndNoEvent)
{
    // Calls openTunnelTo directly because openTunnel asserts success; no relay listens on the free
    // port, so the connection is refused.
    EXPECT_EQ(openTunnelTo(freeLocalPort()), asio::error::connection_refused);
    EXPECT_EQ(events.events().size(), 0u);
    EXPECT_EQ(registry->size(), 2u);
    // Neither its listener nor its relay leg is closed.
    const auto tunnel = registry->find(kDevice, kKnx, kDatagram);
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(tunnel->listening());
    EXPECT_FALSE(tunnel->retired());
    TestUdpClient tool;
    tool.sendTo(localPort, "dropped");
    // The listener still reads datagrams after the failure: 7 is the length of "dropped".
    ASSERT_TRUE(eventually([&] { return trace.count("from UDP bytes to server: 7") == 1; }));
}

TEST_F(DatagramTunnelTest, RefusedAnswerClosesTheLegOnItsWorker)
{
    RelayScript script = framedEcho();
    script.answerText = "V1CCR500";
    openTunnel(script);
    // This one refusal yields two Disconnected events, both off the main thread, whereas a close
    // through DisConnect yields one, on the main thread.
    ASSERT_TRUE(eventually([&] { return events.count(kDisconnected) == 2; }));
    for (const auto& event : events.events())
        EXPECT_TRUE(event.code != kDisconnected || !event.onMainThread);
    TestUdpClient tool;
    tool.sendTo(localPort, "after refusal"); // written to a closed connection: dropped
    ASSERT_TRUE(eventually([&] { return trace.count("from UDP bytes to server: 13") == 1; }));
}

TEST_F(DatagramTunnelTest, ClosingRetiresTheEndpointThenTheLegOnTheMainThread)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    tool.sendTo(localPort, "x");
    ASSERT_TRUE(eventually([&] { return tool.received().size() == 1; }));

    registry->DisConnect(kDevice, kKnx, kStream);
    EXPECT_EQ(events.count(kDisconnected), 0u);
    // Sent between the two halves, while the leg is still up. If the endpoint were still open,
    // this text would appear in the relay's list at the end, which must hold only "x".
    tool.sendTo(localPort, "not heard");
    registry->DisConnect(kDevice, kKnx, kDatagram);
    // Checked without a wait: the event comes from inside DisConnect, on the calling thread.
    ASSERT_EQ(events.count(kDisconnected), 1u);
    EXPECT_TRUE(events.events().back().onMainThread);
    EXPECT_EQ(events.events().back().transport, kDatagram);
    EXPECT_TRUE(eventually([&] { return relay->connection(0).ended; }));
    EXPECT_EQ(relay->connection(0).datagrams, (std::vector<std::string>{"x"}));
}

TEST_F(DatagramTunnelTest, DatagramsAndRepliesFlowWhileTheMainThreadIsBusy)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    // The main thread serves no hand-off meanwhile, as during a long paint or a pause.
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back("busy " + std::to_string(i));
        tool.sendTo(localPort, sent.back());
        // Sleeps instead of calling eventually, so that the main thread really serves nothing;
        // replies that needed it would never come. The wait gives up after 10000 sleeps of 1 ms,
        // at least ten seconds per datagram.
        for (int waited = 0; waited < 10000 && tool.received().size() < sent.size(); ++waited)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(bytesReceivedBy(tool), sent);
}

TEST_F(DatagramTunnelTest, ClosingHandlesADatagramThatIsWaitingForTheMainThread)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    tool.sendTo(localPort, "in flight");
    // The main thread does not serve meanwhile: the datagram waits in the hand-off.
    std::this_thread::sleep_for(200ms);
    // Closes the local endpoint only. The waiting datagram has to be handled before that ends, and
    // the relay leg, still open, carries it out.
    registry->DisConnect(kDevice, kKnx, kStream);
    EXPECT_TRUE(relayGot({"in flight"}));
}

TEST_F(DatagramTunnelTest, DestroyingTheRegistryClosesTheLegOnTheMainThread)
{
    openTunnel(framedEcho());
    // No DisConnect comes first: destroying the registry must itself close the leg and report it
    // once, before reset returns.
    registry.reset();
    ASSERT_EQ(events.count(kDisconnected), 1u);
    EXPECT_TRUE(events.events().back().onMainThread);
}

} // namespace
