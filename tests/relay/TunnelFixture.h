#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "EventRecorder.h"
#include "FreePort.h"
#include "TestClient.h"
#include "TestRelay.h"
#include "TraceCollector.h"
#include "Waiting.h"
#include "relay/RemoteConnections.h"

namespace linkvane::test {

// A registry with one web tunnel to a test relay; the registry goes first on tear-down.
class TunnelFixture : public ::testing::Test {
protected:
    static constexpr int kDevice = 7;
    static constexpr auto kWeb = relay::TunnelKind::Web;
    static constexpr auto kStream = relay::Transport::Stream;
    static constexpr auto kConnected = relay::RelayEvent::Connected;
    static constexpr auto kDisconnected = relay::RelayEvent::Disconnected;

    void openTunnel(RelayScript script)
    {
        token = script.token;
        relay = std::make_unique<TestRelay>(std::move(script));
        openTunnelTo(relay->port());
    }

    void openTunnelTo(std::uint16_t relayPort)
    {
        localPort = freeLocalPort();
        const std::error_code opened =
            registry->Connect(kDevice, kWeb, "127.0.0.1", relayPort, kStream, token, localPort, events.handler());
        ASSERT_FALSE(opened) << opened.message();
    }

    std::unique_ptr<TestClient> connectClient() { return std::make_unique<TestClient>(localPort); }

    // A client whose probe has come back through an echoing relay: in the data phase.
    std::unique_ptr<TestClient> clientInDataPhase(const std::string& probe = "x")
    {
        auto client = connectClient();
        client->send(probe);
        EXPECT_TRUE(eventually([&] { return client->received() == probe; }));
        return client;
    }

    // The tunnel's relay was lost, for that cause, and nothing else was reported.
    void expectOnlyLost(relay::RelayFailure::Cause cause)
    {
        const auto recorded = events.events();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].code, relay::RelayEvent::Lost);
        EXPECT_EQ(recorded[0].failure.cause, cause);
    }

    bool relayConnections(std::size_t n)
    {
        return eventually([&] { return relay->connectionCount() >= n; });
    }

    EventRecorder events;
    TraceCollector trace;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<relay::TRemoteConnections> registry = std::make_unique<relay::TRemoteConnections>();
    std::string token = "tok";
    std::uint16_t localPort = 0;
};

} // namespace linkvane::test
