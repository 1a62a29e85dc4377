/*
 * Checks how the registry lists, finds, closes and replaces tunnels, with no relay running behind
 * them. The fixture opens tunnels through Connect and fetches each back with find, so most tests
 * compare shared pointers and listing sizes rather than traffic. Closing and unlisting are
 * separate steps here: a closed tunnel is skipped by find but still counts in size until a later
 * Connect for the same key replaces it. The last test uses a registry of its own, to watch a
 * tunnel die with it.
 */
#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "FreePort.h"
#include "TestClient.h"
#include "TestUdpClient.h"
#include "Waiting.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane::relay;
using linkvane::test::freeLocalPort;
using linkvane::test::freeLocalUdpPort;

constexpr auto kKnx = TunnelKind::Knx;
constexpr auto kWeb = TunnelKind::Web;
constexpr auto kStream = Transport::Stream;
constexpr auto kDatagram = Transport::Datagram;

// Tunnels whose relay nobody listens on: a stream tunnel only listens until a local client
// comes, and a datagram tunnel's Connect fails, leaving it listed and open.
class RegistryTest : public ::testing::Test {
protected:
    // Connect returns only an error code, so the tunnel is fetched with find, which gives the
    // newest one not closed under that key. This works for a datagram tunnel too, although its
    // Connect fails. The port helper must fit the transport, since a port free for UDP may be
    // taken for TCP.
    std::shared_ptr<Tunnel> open(int devid, TunnelKind kind, Transport transport)
    {
        const bool datagram = transport == kDatagram;
        const std::error_code opened = registry.Connect(devid, kind, "127.0.0.1", unreachableRelay, transport, "tok",
                                                        datagram ? freeLocalUdpPort() : freeLocalPort(), {});
        // The datagram tunnel's relay refuses; a stream tunnel only binds its listener.
        const std::error_code expected = datagram ? asio::error::connection_refused : std::error_code();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(opened, expected) << opened.message();
        return registry.find(devid, kind, transport);
    }

    const std::uint16_t unreachableRelay = freeLocalPort();
    // Declared last and so destroyed first, while the other members still exist.
    TRemoteConnections registry;
};

TEST_F(RegistryTest, NumbersStartAtTwo)
{
    EXPECT_EQ(registry.getNextNid(), 2u);
    // Asking is enough to use a number up: the second call gives 3 although nothing was opened
    // with 2.
    EXPECT_EQ(registry.getNextNid(), 3u);
}

TEST_F(RegistryTest, FindReturnsTheMostRecentTunnelThatIsNotClosed)
{
    const auto older = open(1, kWeb, kStream);
    const auto newer = open(1, kWeb, kStream);
    // Both are still open, so the second Connect with the same key adds a tunnel instead of
    // reusing the first.
    ASSERT_NE(older, newer);
    EXPECT_EQ(registry.find(1, kWeb, kStream), newer);
    // Closing the newest must uncover the older one, not end the search; only when both are closed
    // does find give null.
    newer->closeListener();
    EXPECT_EQ(registry.find(1, kWeb, kStream), older);
    older->closeListener();
    EXPECT_EQ(registry.find(1, kWeb, kStream), nullptr);
    EXPECT_EQ(registry.size(), 2u); // closed tunnels stay listed
}

struct FindCase {
    // Becomes the test's name suffix, so gtest needs it unique in the suite and made of letters,
    // digits and underscores.
    const char* name;
    int devid;
    TunnelKind kind;
    Transport transport;
    bool found;
};

class FindTest : public RegistryTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTest, MatchesDeviceKindAndTransport)
{
    // The four tunnels differ from one another in device, kind or transport, so a find that
    // ignored one of the three would return a wrong tunnel for some row.
    open(5, kKnx, kStream);
    open(5, kKnx, kDatagram);
    open(5, kWeb, kStream);
    open(6, kKnx, kStream);
    const auto& c = GetParam();
    const auto found = registry.find(c.devid, c.kind, c.transport);
    // Stops here on a mismatch; the row that expects nothing then skips the block below.
    ASSERT_EQ(found != nullptr, c.found);
    if (found) {
        EXPECT_EQ(found->device(), c.devid);
        EXPECT_EQ(found->tunnelKind(), c.kind);
        EXPECT_EQ(found->transport(), c.transport);
    }
}

INSTANTIATE_TEST_SUITE_P(Matches, FindTest,
                         ::testing::Values(FindCase{"StreamSideOfKnx", 5, kKnx, kStream, true},
                                           FindCase{"DatagramSideOfKnx", 5, kKnx, kDatagram, true},
                                           FindCase{"Web", 5, kWeb, kStream, true},
                                           FindCase{"OtherDevice", 6, kKnx, kStream, true},
                                           FindCase{"UnknownDevice", 9, kKnx, kStream, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, DisConnectClosesTheListenersThenTheDatagramLeg)
{
    const auto stream = open(5, kKnx, kStream);
    const auto datagram = open(5, kKnx, kDatagram);
    const auto web = open(5, kWeb, kStream);
    ASSERT_TRUE(stream && datagram && web);
    EXPECT_EQ(registry.size(), 4u); // three tunnels and the datagram tunnel's relay leg

    // The stream call reaches beyond its own transport: it also stops the datagram tunnel's
    // listener, but leaves that tunnel unretired until the datagram call below.
    registry.DisConnect(5, kKnx, kStream);
    EXPECT_TRUE(stream->retired());
    EXPECT_FALSE(datagram->listening());
    EXPECT_FALSE(datagram->retired());
    registry.DisConnect(5, kKnx, kDatagram);
    EXPECT_TRUE(datagram->retired());
    EXPECT_FALSE(web->retired());
    // Still four: DisConnect retires tunnels without unlisting them.
    EXPECT_EQ(registry.size(), 4u);
}

TEST_F(RegistryTest, DisConnectWithoutMatchesReturnsAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    registry.DisConnect(42, kWeb, kStream);
    // Far below any wait for threads or sockets to end, yet wide enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(RegistryTest, ConnectReplacesOnlyTheClosedTunnelsOfItsKind)
{
    const auto closed = open(1, kWeb, kStream);
    const auto open1 = open(1, kWeb, kStream);
    closed->closeListener();
    const auto other = open(2, kWeb, kStream);
    // The closed tunnel of device 1 is still among the three: opening one for device 2 does not
    // sweep it.
    EXPECT_EQ(registry.size(), 3u);
    const auto newest = open(1, kWeb, kStream);
    // One closed tunnel out and one new tunnel in, so 3 - 1 + 1 = 3, while the open tunnel of the
    // same key is kept.
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_FALSE(open1->retired());
    EXPECT_EQ(registry.find(1, kWeb, kStream), newest);
    EXPECT_EQ(registry.find(2, kWeb, kStream), other);
}

TEST(RegistryLifetimeTest, DestructionReleasesEveryTunnel)
{
    std::weak_ptr<Tunnel> watched;
    {
        TRemoteConnections registry;
        ASSERT_FALSE(registry.Connect(1, kWeb, "127.0.0.1", freeLocalPort(), kStream, "tok", freeLocalPort(), {}));
        // A weak pointer, since a shared one held here would keep the tunnel alive past its
        // registry; the one find returns is gone at the end of this statement.
        watched = registry.find(1, kWeb, kStream);
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

} // namespace
