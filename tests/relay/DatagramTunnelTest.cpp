#include <gtest/gtest.h>

#include <thread>

#include "EventRecorder.h"
#include "TestClient.h"
#include "TestRelay.h"
#include "TestUdpClient.h"
#include "TraceCollector.h"
#include "Waiting.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane::test;
using linkvane::mainThread;
using linkvane::relay::TRemoteConnections;
using Then = RelayScript::Then;

constexpr int kDevice = 9;
constexpr int kKnx = 1;

RelayScript framedEcho()
{
    RelayScript script;
    script.token = "knx";
    script.frames = true;
    script.then = Then::Echo;
    return script;
}

class DatagramTunnelTest : public ::testing::Test {
protected:
    void openTunnel(RelayScript script)
    {
        relay = std::make_unique<TestRelay>(std::move(script));
        openTunnelTo(relay->port());
    }

    void openTunnelTo(std::uint16_t relayPort)
    {
        localPort = freeLocalUdpPort();
        registry->Connect(kDevice, kKnx, "127.0.0.1", relayPort, false, "knx", localPort, events.handler());
    }

    bool relayGot(std::vector<std::string> datagrams)
    {
        return eventually([&] { return relay->connection(0).datagrams == datagrams; });
    }

    std::vector<std::string> bytesReceivedBy(const TestUdpClient& client)
    {
        std::vector<std::string> bytes;
        for (const auto& datagram : client.received())
            bytes.push_back(datagram.bytes);
        return bytes;
    }

    EventRecorder events;
    TraceCollector trace;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<TRemoteConnections> registry = std::make_unique<TRemoteConnections>();
    std::uint16_t localPort = 0;
};

TEST_F(DatagramTunnelTest, RelayConnectedReachesTheCallerBeforeConnectReturns)
{
    openTunnel(framedEcho());
    const auto fired = events.events();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].code, 1);
    EXPECT_TRUE(fired[0].onMainThread);
    EXPECT_TRUE(fired[0].isUDP);
    EXPECT_EQ(fired[0].proto, kKnx);
    EXPECT_EQ(fired[0].iid, 2u);
    ASSERT_TRUE(eventually([&] { return relay->connection(0).opening == "V1CCT1knx"; }));
}

TEST_F(DatagramTunnelTest, DatagramsBeforeTheAnswerGoOutAtOnceOneFrameEach)
{
    RelayScript script = framedEcho();
    script.answerDelay = 300ms;
    openTunnel(script);
    TestUdpClient tool;
    tool.sendTo(localPort, "a");
    tool.sendTo(localPort, "bb");
    tool.sendTo(localPort, std::string(300, 'c'));
    ASSERT_TRUE(relayGot({"a", "bb", std::string(300, 'c')}));
    const auto connection = relay->connection(0);
    EXPECT_EQ(connection.beforeAnswer, frameOf("a") + frameOf("bb") + frameOf(std::string(300, 'c')));
}

TEST_F(DatagramTunnelTest, RepliesGoToTheLastSenderFromTheListenersAddress)
{
    openTunnel(framedEcho());
    TestUdpClient first;
    TestUdpClient second;
    first.sendTo(localPort, "from first");
    ASSERT_TRUE(eventually([&] { return first.received().size() == 1; }));
    second.sendTo(localPort, "from second");
    ASSERT_TRUE(eventually([&] { return second.received().size() == 1; }));
    relay->sendFrames(0, {"late"});
    ASSERT_TRUE(eventually([&] { return second.received().size() == 2; }));

    EXPECT_EQ(bytesReceivedBy(first), (std::vector<std::string>{"from first"}));
    EXPECT_EQ(bytesReceivedBy(second), (std::vector<std::string>{"from second", "late"}));
    for (const auto& datagram : second.received()) {
        EXPECT_EQ(datagram.from.address().to_string(), "127.0.0.1");
        EXPECT_EQ(datagram.from.port(), localPort);
    }
}

struct BatchCase {
    const char* name;
    std::string batch;
    std::vector<std::string> delivered;
    std::size_t lengthErrors;
};

class DatagramBatchTest : public DatagramTunnelTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(DatagramBatchTest, EachBatchIsDecodedOnItsOwn)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    tool.sendTo(localPort, "hello");
    ASSERT_TRUE(eventually([&] { return tool.received().size() == 1; }));

    relay->send(0, GetParam().batch);
    mainThread().sleepFor(50ms);  // let the batch arrive on its own
    relay->sendFrames(0, {"end"});  // the relay connection stays usable after any batch
    ASSERT_TRUE(eventually([&] { return tool.received().size() > 1 && bytesReceivedBy(tool).back() == "end"; }))
        << ::testing::PrintToString(bytesReceivedBy(tool)) << ::testing::PrintToString(trace.lines());

    std::vector<std::string> expected{"hello"};
    expected.insert(expected.end(), GetParam().delivered.begin(), GetParam().delivered.end());
    expected.push_back("end");
    EXPECT_EQ(bytesReceivedBy(tool), expected);
    EXPECT_EQ(trace.count("UDP len error"), GetParam().lengthErrors);
}

INSTANTIATE_TEST_SUITE_P(Batches, DatagramBatchTest,
    ::testing::Values(
        BatchCase{"TwoFramesInOrder", frameOf("1") + frameOf("22"), {"1", "22"}, 0},
        BatchCase{"IncompleteFrame", std::string("\xAA\x40\x00\x09" "abc", 7), {}, 1},
        BatchCase{"EmptyFrameThenFrame", frameOf("") + frameOf("x"), {"", "x"}, 0},
        BatchCase{"OutOfStepBytesBeforeAFrame", "zz" + frameOf("y"), {"y"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatagramTunnelTest, EmptyDatagramOnlyUpdatesTheLastSender)
{
    openTunnel(framedEcho());
    TestUdpClient talker;
    TestUdpClient silent;
    talker.sendTo(localPort, "x");
    ASSERT_TRUE(eventually([&] { return talker.received().size() == 1; }));
    silent.sendTo(localPort, "");
    ASSERT_TRUE(eventually([&] { return trace.count("lastUDPreceivedPort " + std::to_string(silent.port())) == 1; }));
    relay->sendFrames(0, {"for the silent one"});
    EXPECT_TRUE(eventually([&] { return silent.received().size() == 1; }));
    EXPECT_EQ(relay->connection(0).datagrams, (std::vector<std::string>{"x"}));
}

TEST_F(DatagramTunnelTest, PayloadBeforeAnyLocalDatagramIsDropped)
{
    openTunnel(framedEcho());
    ASSERT_TRUE(eventually([&] { return relay->connection(0).answered; }));
    relay->sendFrames(0, {"nowhere to go"});
    ASSERT_TRUE(eventually([&] { return trace.count("returning to UDP port: 0") == 1; }));
    TestUdpClient tool;
    tool.sendTo(localPort, "now");
    EXPECT_TRUE(eventually([&] { return bytesReceivedBy(tool) == std::vector<std::string>{"now"}; }));
}

TEST_F(DatagramTunnelTest, OversizedDatagramIsDroppedAndTheListenerGoesOn)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    tool.sendTo(localPort, std::string(8193, 'o'));
    tool.sendTo(localPort, std::string(8192, 'f'));
    EXPECT_TRUE(relayGot({std::string(8192, 'f')}));
}

TEST_F(DatagramTunnelTest, FailedRelayConnectLeavesConnectWithAnErrorAndNoEvent)
{
    EXPECT_THROW(openTunnelTo(freeLocalPort()), std::system_error);
    EXPECT_EQ(events.events().size(), 0u);
    EXPECT_EQ(registry->size(), 2u);
    const auto leg = registry->findContextByDevProto(kDevice, kKnx, false, 0);
    ASSERT_TRUE(leg);
    EXPECT_FALSE(leg->done);
    TestUdpClient tool;
    tool.sendTo(localPort, "dropped");
    ASSERT_TRUE(eventually([&] { return trace.count("from UDP bytes to server: 7") == 1; }));
}

TEST_F(DatagramTunnelTest, RefusedAnswerClosesTheLegOnItsWorker)
{
    RelayScript script = framedEcho();
    script.answerText = "V1CCR500";
    openTunnel(script);
    ASSERT_TRUE(eventually([&] { return events.count(2) == 2; }));
    for (const auto& event : events.events())
        EXPECT_TRUE(event.code != 2 || !event.onMainThread);
    TestUdpClient tool;
    tool.sendTo(localPort, "after refusal");  // written to a closed connection: dropped
    ASSERT_TRUE(eventually([&] { return trace.count("from UDP bytes to server: 13") == 1; }));
}

TEST_F(DatagramTunnelTest, ClosingRetiresTheEndpointThenTheLegOnTheMainThread)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    tool.sendTo(localPort, "x");
    ASSERT_TRUE(eventually([&] { return tool.received().size() == 1; }));

    registry->DisConnect(kDevice, kKnx, true);
    EXPECT_EQ(events.count(2), 0u);
    tool.sendTo(localPort, "not heard");
    registry->DisConnect(kDevice, kKnx, false);
    ASSERT_EQ(events.count(2), 1u);
    EXPECT_TRUE(events.events().back().onMainThread);
    EXPECT_TRUE(events.events().back().isUDP);
    EXPECT_TRUE(eventually([&] { return relay->connection(0).ended; }));
    EXPECT_EQ(relay->connection(0).datagrams, (std::vector<std::string>{"x"}));
}

TEST_F(DatagramTunnelTest, ClosingHandlesADatagramThatIsWaitingForTheMainThread)
{
    openTunnel(framedEcho());
    TestUdpClient tool;
    tool.sendTo(localPort, "in flight");
    // The main thread does not serve meanwhile: the datagram waits in the hand-off.
    std::this_thread::sleep_for(200ms);
    registry->DisConnect(kDevice, kKnx, true);
    EXPECT_TRUE(relayGot({"in flight"}));
}

TEST_F(DatagramTunnelTest, DestroyingTheRegistryClosesTheLegOnTheMainThread)
{
    openTunnel(framedEcho());
    registry.reset();
    ASSERT_EQ(events.count(2), 1u);
    EXPECT_TRUE(events.events().back().onMainThread);
}

} // namespace
