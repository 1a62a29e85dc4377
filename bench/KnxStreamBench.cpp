// KNXnet/IP telegram round trips through the KNX tunnel's TCP part, against the same relay
// reached directly and through socat with no-delay on both sides, in one run. The gateway
// behind the relay answers each tunnelling request as KNXnet/IP stacks do: its ack, then
// its confirmation, each in its own write. A round trip ends when both have come back; one
// that takes over kHeldBack had a small write held back somewhere on its way.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "BenchSupport.h"
#include "FreePort.h"
#include "LoopbackServer.h"
#include "TestRelay.h"
#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane;
using namespace linkvane::bench;
using asio::ip::tcp;

constexpr int kRoundTrips = 1000;
constexpr int kRounds = 10;
constexpr auto kHeldBack = std::chrono::milliseconds(20);
const std::string kToken = "bench-token";

// A tunnelling request carrying a group write (L_Data.req), its ack and the confirmation
// (L_Data.con) of the same telegram.
constexpr std::array<std::uint8_t, 21> kRequest = {0x06, 0x10, 0x04, 0x20, 0x00, 0x15, 0x04, 0x01, 0x00, 0x00, 0x11,
                                                   0x00, 0xBC, 0xE0, 0x00, 0x00, 0x09, 0x01, 0x01, 0x00, 0x81};
constexpr std::array<std::uint8_t, 10> kAck = {0x06, 0x10, 0x04, 0x21, 0x00, 0x0A, 0x04, 0x01, 0x00, 0x00};
constexpr std::array<std::uint8_t, 21> kConfirmation = {0x06, 0x10, 0x04, 0x20, 0x00, 0x15, 0x04,
                                                        0x01, 0x00, 0x00, 0x2E, 0x00, 0xBC, 0xE0,
                                                        0x11, 0x01, 0x09, 0x01, 0x01, 0x00, 0x81};
constexpr std::size_t kHeaderSize = 6;

// One connection of the simulated gateway's KNXnet/IP server.
struct GatewayPeer {
    explicit GatewayPeer(tcp::socket accepted) : socket(std::move(accepted)) {}
    void shutdown()
    {
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }
    tcp::socket socket;
};

void answerRequests(GatewayPeer& peer)
{
    std::error_code ec;
    peer.socket.set_option(tcp::no_delay(true), ec);
    std::array<std::uint8_t, 256> frame{};
    while (!ec) {
        asio::read(peer.socket, asio::buffer(frame.data(), kHeaderSize), ec);
        const std::size_t length = (std::size_t{frame[4]} << 8) | frame[5];
        if (ec || length < kHeaderSize || length > frame.size())
            return;
        asio::read(peer.socket, asio::buffer(frame.data() + kHeaderSize, length - kHeaderSize), ec);
        if (!ec && frame[2] == 0x04 && frame[3] == 0x20) {
            asio::write(peer.socket, asio::buffer(kAck), ec);
            if (!ec)
                asio::write(peer.socket, asio::buffer(kConfirmation), ec);
        }
    }
}

tcp::socket connectTo(asio::io_context& io, const RelayPath& path)
{
    return connectThrough(io, path, kToken);
}

// Round trips over every path, interleaved in rounds so that the machine's noise falls on
// all paths alike.
std::vector<std::vector<double>> roundTripsMicros(const std::vector<RelayPath>& paths)
{
    asio::io_context io;
    std::vector<tcp::socket> sockets;
    for (const RelayPath& path : paths)
        sockets.push_back(connectTo(io, path));
    std::array<std::uint8_t, kAck.size() + kConfirmation.size()> answers{};
    std::vector<std::vector<double>> micros(paths.size());
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t p = 0; p < paths.size(); ++p) {
            for (int i = 0; i < kRoundTrips / kRounds; ++i) {
                const auto start = Clock::now();
                asio::write(sockets[p], asio::buffer(kRequest));
                asio::read(sockets[p], asio::buffer(answers));
                micros[p].push_back(secondsSince(start) * 1e6);
            }
        }
    }
    return micros;
}

double totalSeconds(const std::vector<double>& micros)
{
    double total = 0;
    for (const double m : micros)
        total += m;
    return total / 1e6;
}

long heldBack(const std::vector<double>& micros)
{
    const double limit = std::chrono::duration<double, std::micro>(kHeldBack).count();
    return std::count_if(micros.begin(), micros.end(), [&](double m) { return m > limit; });
}

} // namespace

int main()
{
    ignoreBrokenPipes();
    MainThread mainThreadHandOff;
    setMainThread(&mainThreadHandOff);
    std::printf("KNX stream tunnel: %d telegram round trips (request; ack and confirmation in two writes) per path\n",
                kRoundTrips);
    {
        test::LoopbackServer<GatewayPeer> gateway(
            [](tcp::socket socket, std::size_t) { return std::make_shared<GatewayPeer>(std::move(socket)); },
            [](const std::shared_ptr<GatewayPeer>& peer, std::size_t) {
                answerRequests(*peer);
                // The relay's side learns the end, so that its join ends too.
                peer->shutdown();
            });
        test::RelayScript script;
        script.token = kToken;
        script.forwardTcpPort = gateway.port();
        script.noDelay = true;
        script.recordLimit = 0;
        script.notifyMainThread = false;
        test::TestRelay relay(script);

        relay::TRemoteConnections registry;
        const std::uint16_t tunnelPort = test::freeLocalPort();
        if (const std::error_code ec = registry.Connect(1, relay::TunnelKind::Knx, "127.0.0.1", relay.port(),
                                                        relay::Transport::Stream, kToken, tunnelPort, {}))
            throw std::runtime_error("the tunnel did not open: " + ec.message());
        const std::uint16_t socatPort = test::freeLocalPort();
        ChildProcess socat({"socat",
                            "TCP4-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr,fork,nodelay",
                            "TCP4:127.0.0.1:" + std::to_string(relay.port()) + ",nodelay"});
        if (!waitForTcpPort(socatPort))
            throw std::runtime_error("socat did not start");

        const std::vector<RelayPath> paths = {
            {"direct", relay.port(), true}, {"socat", socatPort, true}, {"tunnel", tunnelPort, false}};
        const auto trips = roundTripsMicros(paths);
        for (std::size_t p = 0; p < paths.size(); ++p)
            std::printf("%-7s %6.3f s   p50 %8.1f us   p90 %8.1f us   p99 %8.1f us   max %9.1f us   over %lld ms: "
                        "%ld\n",
                        paths[p].name, totalSeconds(trips[p]), percentile(trips[p], 50), percentile(trips[p], 90),
                        percentile(trips[p], 99), percentile(trips[p], 100), static_cast<long long>(kHeldBack.count()),
                        heldBack(trips[p]));
        std::printf(
            "tunnel/socat: total %.2f   p50 %.2f   p90 %.2f   p99 %.2f\n",
            totalSeconds(trips[2]) / totalSeconds(trips[1]), percentile(trips[2], 50) / percentile(trips[1], 50),
            percentile(trips[2], 90) / percentile(trips[1], 90), percentile(trips[2], 99) / percentile(trips[1], 99));
    }
    std::fflush(stdout);
    return 0;
}
