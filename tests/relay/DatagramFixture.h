#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "FreePort.h"
#include "TestRelay.h"
#include "TestUdpClient.h"
#include "TraceCollector.h"
#include "Waiting.h"
#include "relay/RemoteConnections.h"

namespace linkvane::test {

// A relay that echoes every datagram frame back, as a KNX gateway's replies would come.
inline RelayScript framedEcho()
{
    RelayScript script;
    script.token = "knx";
    script.frames = true;
    script.then = RelayScript::Then::Echo;
    return script;
}

// A registry with one KNX datagram tunnel to a test relay; the registry goes first on
// tear-down.
class DatagramFixture : public ::testing::Test {
protected:
    static constexpr int kDevice = 9;
    static constexpr auto kKnx = relay::TunnelKind::Knx;
    static constexpr auto kStream = relay::Transport::Stream;
    static constexpr auto kDatagram = relay::Transport::Datagram;
    static constexpr auto kConnected = relay::RelayEvent::Connected;
    static constexpr auto kDisconnected = relay::RelayEvent::Disconnected;
    static constexpr auto kLost = relay::RelayEvent::Lost;

    // Before the tunnel opens: the registry's legs wait as limits say.
    void useLimits(relay::RelayLimits limits) { registry = std::make_unique<relay::TRemoteConnections>(limits); }

    void openTunnel(RelayScript script)
    {
        relay = std::make_unique<TestRelay>(std::move(script));
        const std::error_code opened = openTunnelTo(relay->port());
        ASSERT_FALSE(opened) << opened.message();
    }

    std::error_code openTunnelTo(std::uint16_t relayPort)
    {
        localPort = freeLocalUdpPort();
        return registry->Connect(kDevice, kKnx, "127.0.0.1", relayPort, kDatagram, "knx", localPort, events.handler());
    }

    bool relayGot(std::vector<std::string> datagrams)
    {
        return eventually([&] { return relay->connection(0).datagrams == datagrams; });
    }

    static std::vector<std::string> bytesReceivedBy(const TestUdpClient& client)
    {
        std::vector<std::string> bytes;
        for (const auto& datagram : client.received())
            bytes.push_back(datagram.bytes);
        return bytes;
    }

    // Sends bytes from tool and waits for its reply (replies counts every one so far).
    bool roundTrip(TestUdpClient& tool, const std::string& bytes, std::size_t replies,
                   std::chrono::milliseconds patience = kPatience)
    {
        tool.sendTo(localPort, bytes);
        return eventually([&] { return tool.received().size() >= replies; }, patience);
    }

    EventRecorder events;
    TraceCollector trace;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<relay::TRemoteConnections> registry = std::make_unique<relay::TRemoteConnections>();
    std::uint16_t localPort = 0;
};

} // namespace linkvane::test
