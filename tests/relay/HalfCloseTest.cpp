#include <gtest/gtest.h>

#include "TunnelFixture.h"

namespace {

using namespace linkvane::test;
using Then = RelayScript::Then;

struct HalfCloseCase {
    const char* name;
    Then then;
    std::chrono::milliseconds answerDelay;
};

// `(echo hello) | socat - TCP:127.0.0.1:PORT`: the local client sends, ends its stream
// and reads the reply to the end.
class HalfCloseTest : public TunnelFixture, public ::testing::WithParamInterface<HalfCloseCase> {};

TEST_P(HalfCloseTest, ReplyReachesAClientThatHasEndedItsStream)
{
    RelayScript script;
    script.token = token;
    script.then = GetParam().then;
    script.answerDelay = GetParam().answerDelay;
    openTunnel(script);
    auto client = connectClient();
    client->send("hello\n");
    client->finishSending();
    EXPECT_TRUE(eventually([&] { return client->received() == "hello\n"; })) << client->received();
    // The relay has seen the end of the stream; once it closes, the leg is released.
    EXPECT_TRUE(eventually([&] { return client->ended() && relay->connection(0).ended; }));
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
    EXPECT_EQ(events.count(kDisconnected), 0u);
}

INSTANTIATE_TEST_SUITE_P(Relays, HalfCloseTest,
                         ::testing::Values(HalfCloseCase{"Echoing", Then::Echo, 0ms},
                                           HalfCloseCase{"EchoingAfterALateAnswer", Then::Echo, 50ms},
                                           HalfCloseCase{"ReplyingOnlyAfterTheEnd", Then::EchoAtEnd, 0ms}),
                         [](const auto& info) { return std::string(info.param.name); });

class HalfCloseLingerTest : public TunnelFixture {
protected:
    static constexpr auto kIdleLimit = 3000ms;

    // A client that has sent a request and ended its stream, through a relay that has
    // answered the tunnel and then neither replies nor closes by itself.
    std::unique_ptr<TestClient> halfClosedClientOfASilentRelay()
    {
        RelayScript script;
        script.token = token;
        script.then = Then::Stall;
        openTunnel(script);
        auto client = connectClient();
        client->send("request");
        EXPECT_TRUE(eventually([&] { return relay->connectionCount() == 1 && relay->connection(0).answered; }));
        client->finishSending();
        return client;
    }
    void useIdleLimit(std::chrono::milliseconds limit)
    {
        linkvane::relay::RelayLimits limits;
        limits.halfClosedIdle = limit;
        registry = std::make_unique<linkvane::relay::TRemoteConnections>(limits);
    }
};

TEST_F(HalfCloseLingerTest, SilentRelayFreesTheClientSlotAfterTheIdleLimit)
{
    useIdleLimit(kIdleLimit);
    auto client = halfClosedClientOfASilentRelay();
    const auto patience = kIdleLimit + kPatience;
    EXPECT_TRUE(eventually([&] { return client->ended() && registry->size() == 1; }, patience));
}

TEST_F(HalfCloseLingerTest, RelayStillSendingKeepsTheLegOpen)
{
    useIdleLimit(kIdleLimit);
    auto client = halfClosedClientOfASilentRelay();
    // Replies that keep coming within the idle limit keep the leg; the relay's end ends it.
    std::string sent;
    for (int i = 0; i < 4; ++i) {
        linkvane::mainThread().serveFor(kIdleLimit / 2);
        relay->send(0, "part");
        sent += "part";
        ASSERT_TRUE(eventually([&] { return client->received() == sent; })) << i;
    }
    EXPECT_FALSE(client->ended());
    relay->close(0);
    EXPECT_TRUE(eventually([&] { return client->ended() && registry->size() == 1; }));
}

// A server that takes a few seconds over its reply (a gateway generating a page) still
// reaches a client that has ended its request stream, with the default limits.
TEST_F(HalfCloseLingerTest, LateReplyReachesTheClientWhole)
{
    auto client = halfClosedClientOfASilentRelay();
    linkvane::mainThread().serveFor(4s);
    const std::string reply(100000, 'r');
    relay->send(0, reply);
    relay->close(0);
    EXPECT_TRUE(eventually([&] { return client->ended(); }));
    EXPECT_EQ(client->received(), reply);
}

} // namespace
