#include <gtest/gtest.h>

#include "DatagramFixture.h"

namespace {

using namespace linkvane::test;
using linkvane::mainThread;
using Later = RelayScript::Later;

class LaterSendersTest : public DatagramFixture {
protected:
    // The relay's connect attempts for tool: those that failed here and those it took.
    std::size_t connectAttemptsOf(const TestUdpClient& tool)
    {
        return trace.count("UDP sender dropped, relay not reached: " + std::to_string(tool.port()))
            + relay->connectionCount() - 1;
    }
};

struct LaterCase {
    const char* name;
    Later later;
};

class LaterSenderWithoutRelay : public LaterSendersTest, public ::testing::WithParamInterface<LaterCase> {};

// A tool whose relay leg cannot be had never holds up the tunnel's first tool, and is not
// tried again for every datagram it sends.
TEST_P(LaterSenderWithoutRelay, NeitherStallsTheFirstSenderNorRetriesEachDatagram)
{
    RelayScript script = framedEcho();
    script.later = GetParam().later;
    openTunnel(script);
    TestUdpClient first;
    TestUdpClient second;
    ASSERT_TRUE(roundTrip(first, "a", 1));

    // Ten a second from the second tool for 3 s, each followed by one of the first's, whose
    // reply comes within a second.
    constexpr std::size_t kRounds = 30;
    for (std::size_t i = 1; i <= kRounds; ++i) {
        second.sendTo(localPort, "b" + std::to_string(i));
        ASSERT_TRUE(roundTrip(first, "a" + std::to_string(i), i + 1, 1s)) << "reply " << i << " missing";
        mainThread().serveFor(100ms);
    }
    EXPECT_EQ(first.received().size(), kRounds + 1);
    // Attempts at 0 s, after 1 s, after 2 s more: a few, whatever the machine's pace, where
    // one for each datagram would be thirty.
    EXPECT_LE(connectAttemptsOf(second), 5u);
    // It is tried again, after its pause.
    for (std::size_t more = 0; connectAttemptsOf(second) < 2 && more < 300; ++more) {
        second.sendTo(localPort, "again");
        mainThread().serveFor(100ms);
    }
    EXPECT_GE(connectAttemptsOf(second), 2u);
    EXPECT_TRUE(second.received().empty());
    // A leg the relay never accepted is no loss of the tunnel.
    EXPECT_EQ(events.count(kLost), 0u);
    EXPECT_EQ(events.count(kDisconnected), 0u);
}

INSTANTIATE_TEST_SUITE_P(Relay, LaterSenderWithoutRelay,
                         ::testing::Values(LaterCase{"ConnectsDropped", Later::Dropped},
                                           LaterCase{"ConnectsRefused", Later::Refused},
                                           LaterCase{"ClosesAtOnce", Later::Closed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaterSendersTest, ALaterLegThatTheRelayClosesIsReportedAndReplaced)
{
    openTunnel(framedEcho());
    TestUdpClient first;
    TestUdpClient second;
    ASSERT_TRUE(roundTrip(first, "a1", 1));
    ASSERT_TRUE(roundTrip(second, "b1", 1));
    relay->close(1);
    ASSERT_TRUE(eventually([&] { return events.count(kLost) == 1; }));
    const auto lost = events.events().back();
    EXPECT_EQ(lost.role, linkvane::relay::LegRole::Client);
    EXPECT_EQ(lost.failure.cause, linkvane::relay::RelayFailure::Cause::Ended);
    EXPECT_FALSE(lost.onMainThread);

    // Its next datagrams after the pause make a new leg, which carries them.
    std::size_t sent = 1;
    while (second.received().size() < 2 && sent < 100) {
        ++sent;
        second.sendTo(localPort, "b" + std::to_string(sent));
        eventually([&] { return second.received().size() >= 2; }, 200ms);
    }
    ASSERT_EQ(second.received().size(), 2u);
    EXPECT_EQ(relay->connectionCount(), 3u);
    EXPECT_EQ(relay->connection(2).opening, "V1CCT1knx");
    ASSERT_TRUE(roundTrip(first, "a2", 2));
    // Only the tunnel's own Connected and the later leg's loss reached the owner.
    EXPECT_EQ(events.events().size(), 2u);
}

TEST_F(LaterSendersTest, ANewSenderTakesTheTunnelsLegOnceTheFirstHasGoneQuiet)
{
    linkvane::relay::RelayLimits limits;
    limits.datagramSenderIdle = 500ms;
    useLimits(limits);
    openTunnel(framedEcho());
    TestUdpClient first;
    ASSERT_TRUE(roundTrip(first, "a1", 1));
    // Quiet for longer than the limit.
    mainThread().serveFor(1s);
    TestUdpClient next;
    ASSERT_TRUE(roundTrip(next, "n1", 1));
    EXPECT_EQ(relay->connectionCount(), 1u);
    EXPECT_EQ(relay->connection(0).datagrams, (std::vector<std::string>{"a1", "n1"}));
    relay->sendFrames(0, {"for the tunnel's sender"});
    ASSERT_TRUE(eventually([&] { return next.received().size() == 2; }));
    // The first tool, back, is a later sender with a leg of its own.
    ASSERT_TRUE(roundTrip(first, "a2", 2));
    EXPECT_EQ(relay->connectionCount(), 2u);
    EXPECT_EQ(bytesReceivedBy(first), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(bytesReceivedBy(next), (std::vector<std::string>{"n1", "for the tunnel's sender"}));
}

} // namespace
