/*
 * Checks how many local tools a tunnel counts and that a change of the count is reported. The
 * fixture opens a tunnel to an echoing relay, and the registry's callback raises a counter that
 * toolsAre compares with the last one it accepted. A last test drives DatagramActivity directly
 * with a short quiet time, to follow senders as they expire and return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "EventRecorder.h"
#include "FreePort.h"
#include "TestClient.h"
#include "TestRelay.h"
#include "TestUdpClient.h"
#include "Waiting.h"
#include "common/MainThread.h"
#include "relay/DatagramActivity.h"
#include "relay/RemoteConnections.h"

namespace {

using linkvane::relay::DatagramActivity;
using linkvane::relay::Transport;
using linkvane::relay::TRemoteConnections;
using linkvane::relay::TunnelKind;
using linkvane::test::eventually;
using linkvane::test::RelayScript;
using linkvane::test::TestClient;
using linkvane::test::TestRelay;
using linkvane::test::TestUdpClient;

constexpr int kDevice = 5;

RelayScript echoing(bool frames)
{
    RelayScript script;
    script.token = "tok";
    script.frames = frames;
    script.then = RelayScript::Then::Echo;
    return script;
}

// Counts the registry's reports, as the tunnel control hands them to the window.
class LocalToolsTest : public ::testing::Test {
protected:
    void openTunnel(TunnelKind kind, Transport transport)
    {
        relay = std::make_unique<TestRelay>(echoing(transport == Transport::Datagram));
        localPort =
            transport == Transport::Datagram ? linkvane::test::freeLocalUdpPort() : linkvane::test::freeLocalPort();
        const std::error_code opened =
            registry->Connect(kDevice, kind, "127.0.0.1", relay->port(), transport, "tok", localPort, events.handler());
        ASSERT_FALSE(opened) << opened.message();
    }

    // The registry counts tools and has reported the latest change.
    bool toolsAre(TunnelKind kind, std::size_t tools)
    {
        // The right count alone is not enough: a report newer than the last accepted one must have
        // come too. The comma expression stores the new mark only on success, so after a first
        // client accepted at report 1, the second needs report 2 or later.
        return eventually([&] { return registry->localTools(kDevice, kind) == tools && reports > reportsSeen; })
            && (reportsSeen = reports, true);
    }

    std::atomic<int> reports{0};
    int reportsSeen = 0;
    linkvane::test::EventRecorder events;
    std::unique_ptr<TestRelay> relay;
    // The callback uses reports through this, so registry is declared after it and is destroyed
    // first.
    std::unique_ptr<TRemoteConnections> registry =
        std::make_unique<TRemoteConnections>(linkvane::relay::RelayLimits{}, [this](int devid, TunnelKind) {
            if (devid == kDevice)
                ++reports;
            linkvane::mainThread().notifyWaiters();
        });
    std::uint16_t localPort = 0;
};

TEST_F(LocalToolsTest, AStreamTunnelCountsItsConnectedClients)
{
    openTunnel(TunnelKind::Web, Transport::Stream);
    EXPECT_EQ(registry->localTools(kDevice, TunnelKind::Web), 0u);
    auto first = std::make_unique<TestClient>(localPort);
    ASSERT_TRUE(toolsAre(TunnelKind::Web, 1));
    TestClient second(localPort);
    ASSERT_TRUE(toolsAre(TunnelKind::Web, 2));
    first.reset();
    EXPECT_TRUE(toolsAre(TunnelKind::Web, 1));
    registry->DisConnect(kDevice, TunnelKind::Web, Transport::Stream);
    // Read without waiting: the count must already be zero when DisConnect returns.
    EXPECT_EQ(registry->localTools(kDevice, TunnelKind::Web), 0u);
}

TEST_F(LocalToolsTest, ADatagramTunnelCountsEachSenderOnce)
{
    openTunnel(TunnelKind::Knx, Transport::Datagram);
    TestUdpClient first;
    TestUdpClient second;
    first.sendTo(localPort, "a1");
    ASSERT_TRUE(toolsAre(TunnelKind::Knx, 1));
    first.sendTo(localPort, "a2");
    second.sendTo(localPort, "b1");
    ASSERT_TRUE(toolsAre(TunnelKind::Knx, 2));
    // Each sender is counted once, however many datagrams it sends.
    first.sendTo(localPort, "a3");
    // Waits until a1, a2 and a3 have all reached the relay on the first leg; before that, an
    // unchanged count of 2 would prove nothing about a3.
    EXPECT_TRUE(
        eventually([&] { return relay->connectionCount() == 2 && relay->connection(0).datagrams.size() == 3; }));
    EXPECT_EQ(registry->localTools(kDevice, TunnelKind::Knx), 2u);
}

// A sender that has gone quiet stops being counted once its time is up, and the count
// is reported then; after that nothing runs until a datagram comes.
TEST(DatagramActivity, ASenderGoesQuietAndTheCountFollows)
{
    std::atomic<int> changes{0};
    const asio::ip::udp::endpoint a(asio::ip::make_address_v4("127.0.0.1"), 4000);
    const asio::ip::udp::endpoint b(asio::ip::make_address_v4("127.0.0.1"), 4001);
    DatagramActivity activity(
        [&] {
            ++changes;
            linkvane::mainThread().notifyWaiters();
        },
        10, std::chrono::milliseconds(300));
    activity.seen(a);
    activity.seen(a);
    activity.seen(b);
    EXPECT_EQ(activity.activeSenders(), 2u);
    // The first sight of a and of b makes one change each; the repeated a makes none.
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(eventually([&] { return activity.activeSenders() == 0; }));
    const int quiet = changes;
    // The two senders may expire together or one after the other, so the total is 3 or more, and
    // later checks build on the value read here.
    EXPECT_GE(quiet, 3);
    activity.seen(b);
    EXPECT_EQ(activity.activeSenders(), 1u);
    EXPECT_EQ(changes, quiet + 1);
    activity.stop();
    // stop clears the count at once, though b was seen well within its 300 ms.
    EXPECT_EQ(activity.activeSenders(), 0u);
}

} // namespace
