/*
 * Runs tunnels over the IPv6 loopback address ::1 on each side in turn: a TCP client of the local
 * port, the relay's own address, and a UDP tool. The relay is scripted to echo, so a reply shows
 * that both directions work. Where ::1 cannot be bound, SetUp skips the tests instead of failing
 * them.
 */
#include <gtest/gtest.h>

#include "TestUdpClient.h"
#include "TunnelFixture.h"

namespace {

using namespace linkvane::test;
namespace relay = linkvane::relay;

// Whether this machine has an IPv6 loopback to bind.
bool hasIpv6Loopback()
{
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    std::error_code ec;
    probe.open(asio::ip::tcp::v6(), ec);
    // Opening an IPv6 socket can succeed on a machine that has no ::1 address, so the bind
    // decides. Port 0 takes any free port and cannot clash with one in use.
    if (!ec)
        probe.bind(asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
    return !ec;
}

class Ipv6LoopbackTest : public TunnelFixture {
protected:
    void SetUp() override
    {
        if (!hasIpv6Loopback())
            GTEST_SKIP() << "no IPv6 loopback on this machine";
    }

    static RelayScript echoing(bool frames)
    {
        RelayScript script;
        script.token = "tok";
        script.then = RelayScript::Then::Echo;
        script.frames = frames;
        return script;
    }
};

TEST_F(Ipv6LoopbackTest, TcpClientOnIpv6LoopbackIsServed)
{
    openTunnel(echoing(false));
    TestClient client(localPort, "::1");
    client.send("over ::1");
    EXPECT_TRUE(eventually([&] { return client.received() == "over ::1"; }));
}

TEST_F(Ipv6LoopbackTest, RelayOnIpv6LoopbackIsReached)
{
    relay = std::make_unique<TestRelay>(echoing(false), 0, "::1");
    localPort = freeLocalPort();
    ASSERT_FALSE(registry->Connect(kDevice, kWeb, "::1", relay->port(), kStream, token, localPort, events.handler()));
    auto client = clientInDataPhase("to the relay on ::1");
    EXPECT_EQ(relay->connection(0).opening, "V1CCT1tok");
}

TEST_F(Ipv6LoopbackTest, KnxToolOnIpv6LoopbackGetsItsRepliesOverUdp)
{
    relay = std::make_unique<TestRelay>(echoing(true));
    localPort = freeLocalUdpPort();
    ASSERT_FALSE(registry->Connect(kDevice, relay::TunnelKind::Knx, "127.0.0.1", relay->port(),
                                   relay::Transport::Datagram, token, localPort, events.handler()));
    TestUdpClient tool("::1");
    tool.sendTo(localPort, "over ::1");
    ASSERT_TRUE(eventually([&] { return tool.received().size() == 1; }));
    EXPECT_EQ(tool.received()[0].bytes, "over ::1");
    // The reply has to come from ::1, the address the tool sent to, as well as carry the right
    // bytes.
    EXPECT_EQ(tool.received()[0].from.address(), asio::ip::address_v6::loopback());
}

} // namespace
