#include <gtest/gtest.h>

#include "Waiting.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane::relay;

struct Entry {
    int devid;
    int proto;
    bool isUDP;
};

class RegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<TRemoteConnection> add(Entry entry)
    {
        auto c = std::make_shared<TRemoteConnection>(registry);
        c->devid = entry.devid;
        c->proto = entry.proto;
        c->isUDP = entry.isUDP;
        c->iid = registry.getNextNid();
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
    const auto older = add({1, 2, false});
    const auto newer = add({1, 2, false});
    EXPECT_EQ(registry.findContextByDevProto(1, 2, true, 0), newer);
    newer->done = true;
    EXPECT_EQ(registry.findContextByDevProto(1, 2, true, 0), older);
    older->done = true;
    EXPECT_EQ(registry.findContextByDevProto(1, 2, true, 0), nullptr);
    EXPECT_EQ(registry.size(), 2u);  // retired connections stay listed

    const auto byId = add({3, 1, false});
    EXPECT_EQ(registry.findContextById(byId->iid), byId);
    EXPECT_EQ(registry.findContextById(999), nullptr);
}

struct DevProtoCase {
    const char* name;
    int devid;
    int proto;
    bool TCP;
    int udpport;
    int expected;  // index into the listed entries, -1 for none
};

class DevProtoTest : public RegistryTest, public ::testing::WithParamInterface<DevProtoCase> {};

TEST_P(DevProtoTest, MatchesDeviceKindAndTransport)
{
    const std::vector<std::shared_ptr<TRemoteConnection>> listed{
        add({5, 1, false}),  // KNX stream endpoint (or datagram endpoint)
        add({5, 1, true}),   // KNX datagram relay leg
        add({5, 2, false}),  // web endpoint
        add({6, 1, false}),  // another device
    };
    listed[1]->udpport = 3671;
    const auto& c = GetParam();
    const auto found = registry.findContextByDevProto(c.devid, c.proto, c.TCP, c.udpport);
    EXPECT_EQ(found, c.expected < 0 ? nullptr : listed[c.expected]);
}

INSTANTIATE_TEST_SUITE_P(Matches, DevProtoTest,
    ::testing::Values(
        DevProtoCase{"StreamSideOfKnx", 5, 1, true, 0, 0},
        DevProtoCase{"DatagramLegOfKnx", 5, 1, false, 0, 1},
        DevProtoCase{"DatagramLegByPort", 5, 1, false, 3671, 1},
        DevProtoCase{"DatagramLegWrongPort", 5, 1, false, 1234, -1},
        DevProtoCase{"Web", 5, 2, true, 0, 2},
        DevProtoCase{"OtherDevice", 6, 1, true, 0, 3},
        DevProtoCase{"UnknownDevice", 9, 1, true, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, DisConnectRetiresTheStreamSideThenTheDatagramLeg)
{
    const auto endpoint = add({5, 1, false});
    const auto streamLeg = add({5, 1, false});
    const auto datagramEndpoint = add({5, 1, false});
    const auto datagramLeg = add({5, 1, true});
    const auto web = add({5, 2, false});

    registry.DisConnect(5, 1, true);
    EXPECT_TRUE(endpoint->done && streamLeg->done && datagramEndpoint->done);
    EXPECT_FALSE(datagramLeg->done);
    registry.DisConnect(5, 1, false);
    EXPECT_TRUE(datagramLeg->done);
    EXPECT_FALSE(web->done);
    EXPECT_EQ(registry.size(), 5u);
}

TEST_F(RegistryTest, DisConnectWithoutMatchesReturnsAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    registry.DisConnect(42, 2, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(RegistryTest, RemovingAnUnlistedConnectionIsNoError)
{
    const auto listed = add({1, 2, false});
    TRemoteConnection stranger(registry);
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
        auto c = std::make_shared<TRemoteConnection>(registry);
        watched = c;
        registry.addConnection(std::move(c));
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

} // namespace
