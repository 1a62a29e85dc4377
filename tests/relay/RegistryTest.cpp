#include <gtest/gtest.h>

#include "Waiting.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane::relay;

struct Entry {
    int devid;
    TunnelKind kind;
    bool isUDP;
};

constexpr auto kKnx = TunnelKind::Knx;
constexpr auto kWeb = TunnelKind::Web;
constexpr auto kStream = Transport::Stream;
constexpr auto kDatagram = Transport::Datagram;

class RegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<TRemoteConnection> add(Entry entry)
    {
        auto c = std::make_shared<TRemoteConnection>(registry, entry.devid, entry.kind,
                                                     entry.isUDP ? kDatagram : kStream);
        registry.addConnection(c);
        return c;
    }

    TRemoteConnections registry;
};

TEST_F(RegistryTest, NumbersStartAtTwo)
{
    EXPECT_EQ(registry.getNextNid(), 2u);
    EXPECT_EQ(registry.getNextNid(), 3u);
}

TEST_F(RegistryTest, FindersReturnTheLastMatchThatIsNotDone)
{
    const auto older = add({1, kWeb, false});
    const auto newer = add({1, kWeb, false});
    EXPECT_EQ(registry.findContextByDevProto(1, kWeb, kStream), newer);
    newer->DisConnect();
    EXPECT_EQ(registry.findContextByDevProto(1, kWeb, kStream), older);
    older->DisConnect();
    EXPECT_EQ(registry.findContextByDevProto(1, kWeb, kStream), nullptr);
    EXPECT_EQ(registry.size(), 2u);  // retired connections stay listed

}

struct DevProtoCase {
    const char* name;
    int devid;
    TunnelKind kind;
    Transport transport;
    int expected;  // index into the listed entries, -1 for none
};

class DevProtoTest : public RegistryTest, public ::testing::WithParamInterface<DevProtoCase> {};

TEST_P(DevProtoTest, MatchesDeviceKindAndTransport)
{
    const std::vector<std::shared_ptr<TRemoteConnection>> listed{
        add({5, kKnx, false}),  // KNX stream endpoint (or datagram endpoint)
        add({5, kKnx, true}),   // KNX datagram relay leg
        add({5, kWeb, false}),  // web endpoint
        add({6, kKnx, false}),  // another device
    };
    const auto& c = GetParam();
    const auto found = registry.findContextByDevProto(c.devid, c.kind, c.transport);
    EXPECT_EQ(found, c.expected < 0 ? nullptr : listed[c.expected]);
}

INSTANTIATE_TEST_SUITE_P(Matches, DevProtoTest,
    ::testing::Values(
        DevProtoCase{"StreamSideOfKnx", 5, kKnx, kStream, 0},
        DevProtoCase{"DatagramLegOfKnx", 5, kKnx, kDatagram, 1},
        DevProtoCase{"Web", 5, kWeb, kStream, 2},
        DevProtoCase{"OtherDevice", 6, kKnx, kStream, 3},
        DevProtoCase{"UnknownDevice", 9, kKnx, kStream, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, DisConnectRetiresTheStreamSideThenTheDatagramLeg)
{
    const auto endpoint = add({5, kKnx, false});
    const auto streamLeg = add({5, kKnx, false});
    const auto datagramEndpoint = add({5, kKnx, false});
    const auto datagramLeg = add({5, kKnx, true});
    const auto web = add({5, kWeb, false});

    registry.DisConnect(5, kKnx, kStream);
    EXPECT_TRUE(endpoint->retired() && streamLeg->retired() && datagramEndpoint->retired());
    EXPECT_FALSE(datagramLeg->retired());
    registry.DisConnect(5, kKnx, kDatagram);
    EXPECT_TRUE(datagramLeg->retired());
    EXPECT_FALSE(web->retired());
    EXPECT_EQ(registry.size(), 5u);
}

TEST_F(RegistryTest, DisConnectWithoutMatchesReturnsAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    registry.DisConnect(42, kWeb, kStream);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(RegistryTest, RemovingAnUnlistedConnectionIsNoError)
{
    const auto listed = add({1, kWeb, false});
    TRemoteConnection stranger(registry, 1, kWeb, kStream);
    EXPECT_FALSE(registry.removeConnection(&stranger));
    EXPECT_TRUE(registry.removeConnection(listed.get()));
    EXPECT_FALSE(registry.removeConnection(listed.get()));
    EXPECT_EQ(registry.size(), 0u);
}

TEST(RegistryLifetimeTest, DestructionReleasesEveryListedConnection)
{
    std::weak_ptr<TRemoteConnection> watched;
    {
        TRemoteConnections registry;
        auto c = std::make_shared<TRemoteConnection>(registry, 1, kWeb, kStream);
        watched = c;
        registry.addConnection(std::move(c));
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

} // namespace
