// Throughput (with the CPU the machine spends per GiB) and round trip of the stream tunnel
// against a direct loopback connection and against socat as a plain TCP forwarder, all to
// the same test relay, in one run; then the CPU an open tunnel with idle clients costs.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "BenchSupport.h"
#include "FreePort.h"
#include "TestClient.h"
#include "TestRelay.h"
#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane;
using namespace linkvane::bench;
using asio::ip::tcp;
using test::RelayScript;
using test::TestRelay;

// Must equal what the source relay sends, because download stops only once it has counted this
// many bytes.
constexpr std::uint64_t kTransferBytes = 512ull << 20;
// Serves as the client's write and read size and as socat's -b buffer, so both ends move blocks of
// the same size.
constexpr std::size_t kBlock = 409600;
constexpr int kRepetitions = 3;
// Samples per path, split evenly over kRoundTripRounds: 10000 / 20 gives 500 in a row on one path
// before the next path's turn. Keep it a multiple, since the integer division would otherwise drop
// samples while the printed count stays the same.
constexpr int kRoundTrips = 10000;
constexpr int kRoundTripRounds = 20;
constexpr std::size_t kMessage = 64;
// Shared by the relay scripts, the tunnels' Connect and the benchmark's own connections, so one
// change here keeps them matching.
const std::string kToken = "bench-token";

tcp::socket connectTo(asio::io_context& io, const RelayPath& path)
{
    return connectThrough(io, path, kToken);
}

// One transfer's rate, and the CPU the whole machine spent on it (client, forwarder and
// relay alike, so that only the forwarder makes a difference between paths).
struct Transfer {
    double megabytesPerSecond;
    double cpuSecondsPerGiB;
};

// The rate divides the fixed kTransferBytes by the elapsed time, so move must not return before
// all those bytes have arrived. A transfer of 2 s gives 536.87 / 2 = 268.4 MB/s. The transfer is
// half a GiB, so 3 busy CPU seconds are reported as 6 per GiB.
template <typename Move> Transfer measure(Move move)
{
    const double busyBefore = machineBusySeconds();
    const auto start = Clock::now();
    move();
    const double seconds = secondsSince(start);
    return {static_cast<double>(kTransferBytes) / 1e6 / seconds,
            (machineBusySeconds() - busyBefore) * static_cast<double>(1ull << 30)
                / static_cast<double>(kTransferBytes)};
}

Transfer upload(const RelayPath& path, TestRelay& sink)
{
    asio::io_context io;
    const std::vector<char> block(kBlock, 'u');
    // The relay's count runs on across transfers, so each upload waits for the growth since this
    // point.
    const std::uint64_t before = sink.totalReceived();
    return measure([&] {
        tcp::socket socket = connectTo(io, path);
        // 512 MiB is not a whole number of blocks: 1310 full ones go out, then std::min cuts the
        // last to 294912 bytes.
        for (std::uint64_t sent = 0; sent < kTransferBytes; sent += kBlock)
            asio::write(socket, asio::buffer(block.data(), std::min<std::uint64_t>(kBlock, kTransferBytes - sent)));
        // The last write returns while bytes may still sit in socket buffers or in the forwarder,
        // so the clock runs until the sink has counted them all.
        mainThread().serveUntil([&] { return sink.totalReceived() - before >= kTransferBytes; });
    });
}

// Connecting is part of the timed work, as in upload. The end is found by counting bytes, and a
// connection that closes early makes read_some throw instead of yielding a short result.
Transfer download(const RelayPath& path)
{
    asio::io_context io;
    std::vector<char> block(kBlock);
    return measure([&] {
        tcp::socket socket = connectTo(io, path);
        for (std::uint64_t received = 0; received < kTransferBytes;)
            received += socket.read_some(asio::buffer(block));
    });
}

// Round trips over every path, interleaved in rounds, so that the machine's noise falls
// on all paths alike.
std::vector<std::vector<double>> roundTripsMicros(const std::vector<RelayPath>& paths)
{
    asio::io_context io;
    // All connections are opened before the first sample, so setup time stays out of the round
    // trips.
    std::vector<tcp::socket> sockets;
    for (const RelayPath& path : paths)
        sockets.push_back(connectTo(io, path));
    std::string message(kMessage, 'r');
    std::vector<std::vector<double>> micros(paths.size());
    for (int round = 0; round < kRoundTripRounds; ++round) {
        for (std::size_t p = 0; p < paths.size(); ++p) {
            for (int i = 0; i < kRoundTrips / kRoundTripRounds; ++i) {
                const auto start = Clock::now();
                asio::write(sockets[p], asio::buffer(message));
                // Waits for all 64 bytes of the echo, so one message at a time is under way and
                // each sample is pure latency.
                asio::read(sockets[p], asio::buffer(message));
                micros[p].push_back(secondsSince(start) * 1e6);
            }
        }
    }
    return micros;
}

// A tunnel through the registry and a socat forwarder, both to one relay.
struct Paths {
    Paths(relay::TRemoteConnections& registry, std::uint16_t relayPort)
    {
        // The tunnel and socat each get a local port of their own, but both lead to the same
        // relayPort, which the direct path uses as it is.
        const std::uint16_t tunnelPort = test::freeLocalPort();
        if (const std::error_code ec = registry.Connect(1, relay::TunnelKind::Web, "127.0.0.1", relayPort,
                                                        relay::Transport::Stream, kToken, tunnelPort, {}))
            throw std::runtime_error("the tunnel did not open: " + ec.message());
        const std::uint16_t socatPort = test::freeLocalPort();
        // With fork, socat serves each connection in a child and keeps listening; without it, it
        // would exit after the first one and later runs would find no listener.
        socat = std::make_unique<ChildProcess>(
            std::vector<std::string>{"socat", "-b", std::to_string(kBlock),
                                     "TCP4-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr,fork",
                                     "TCP4:127.0.0.1:" + std::to_string(relayPort)});
        if (!waitForTcpPort(socatPort))
            throw std::runtime_error("socat did not start");
        // This order is a contract: main and printThroughput pick direct, socat and tunnel by the
        // indexes 0, 1 and 2.
        all = {{"direct", relayPort, true}, {"socat", socatPort, true}, {"tunnel", tunnelPort, false}};
    }
    std::unique_ptr<ChildProcess> socat;
    std::vector<RelayPath> all;
};

RelayScript relayScript(RelayScript::Then then)
{
    RelayScript script;
    script.token = kToken;
    script.then = then;
    script.sourceBytes = kTransferBytes;
    script.recordLimit = 0;
    return script;
}

// Each path's median of its runs, then each run's ratio, which shows how far runs differ.
void printThroughput(const char* direction, const std::vector<std::vector<Transfer>>& runs)
{
    std::vector<double> rate, cpu;
    for (const auto& path : runs) {
        std::vector<double> rates, cpus;
        for (const Transfer& t : path) {
            rates.push_back(t.megabytesPerSecond);
            cpus.push_back(t.cpuSecondsPerGiB);
        }
        // The summary ratios divide these medians, so they can differ from every ratio in the line
        // by run.
        rate.push_back(percentile(rates, 50));
        cpu.push_back(percentile(cpus, 50));
    }
    std::printf(
        "%-9s direct %8.1f MB/s   socat %8.1f MB/s   tunnel %8.1f MB/s   tunnel/socat %.2f   tunnel/direct %.2f\n",
        direction, rate[0], rate[1], rate[2], rate[2] / rate[1], rate[2] / rate[0]);
    std::printf("%-9s tunnel/socat by run:", "");
    // Run r of the tunnel is set against run r of socat, which main made in the same repetition,
    // so slow drift of the machine largely cancels out.
    for (std::size_t r = 0; r < runs[2].size(); ++r)
        std::printf(" %.2f", runs[2][r].megabytesPerSecond / runs[1][r].megabytesPerSecond);
    // Zero busy time means there is no CPU figure to show, and it would also be the divisor of the
    // ratio.
    if (cpu[1] > 0)
        std::printf("   machine CPU s/GiB: direct %.2f   socat %.2f   tunnel %.2f   tunnel/socat %.2f", cpu[0], cpu[1],
                    cpu[2], cpu[2] / cpu[1]);
    else
        std::printf("   machine CPU: not told by this system");
    std::printf("\n");
}

} // namespace

int main()
{
    ignoreBrokenPipes();
    // Declared outside the block below, so it outlives the relays, the registry and the tunnels,
    // which are destroyed at that block's end.
    MainThread mainThreadHandOff;
    setMainThread(&mainThreadHandOff);
    std::printf("stream tunnel: %llu MiB per transfer, median of %d; socat -b %zu\n",
                static_cast<unsigned long long>(kTransferBytes >> 20), kRepetitions, kBlock);
    {
        // The relays come first because the paths need their ports; being destroyed last, they
        // also outlast the registry and its tunnels.
        TestRelay sink(relayScript(RelayScript::Then::Hold));
        TestRelay source(relayScript(RelayScript::Then::Source));
        TestRelay echo(relayScript(RelayScript::Then::Echo));
        relay::TRemoteConnections registry;
        Paths toSink(registry, sink.port());
        Paths toSource(registry, source.port());
        Paths toEcho(registry, echo.port());

        const auto trips = roundTripsMicros(toEcho.all);
        std::printf("round trip (%zu bytes, %d times), p50/p99 in us: direct %.1f/%.1f   socat %.1f/%.1f   "
                    "tunnel %.1f/%.1f   tunnel/socat p50 %.2f\n",
                    kMessage, kRoundTrips, percentile(trips[0], 50), percentile(trips[0], 99), percentile(trips[1], 50),
                    percentile(trips[1], 99), percentile(trips[2], 50), percentile(trips[2], 99),
                    percentile(trips[2], 50) / percentile(trips[1], 50));

        std::vector<std::vector<Transfer>> up(3), down(3);
        // Each repetition goes through all paths, an upload and then a download on each, so no
        // path has all its runs bunched at one time.
        for (int r = 0; r < kRepetitions; ++r) {
            for (std::size_t p = 0; p < 3; ++p) {
                up[p].push_back(upload(toSink.all[p], sink));
                down[p].push_back(download(toSource.all[p]));
            }
        }
        printThroughput("upload", up);
        printThroughput("download", down);

        // Ten local clients in the data phase, then nothing for five seconds.
        std::vector<std::unique_ptr<test::TestClient>> idle;
        for (int i = 0; i < 10; ++i) {
            idle.push_back(std::make_unique<test::TestClient>(toEcho.all[2].port));
            idle.back()->send("x");
        }
        // An echoed "x" proves that a client's bytes pass both ways, so connection setup is over
        // before the CPU is first read.
        mainThread().serveUntil(
            [&] { return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->received() == "x"; }); });
        const double cpuBefore = processCpuSeconds();
        const auto idleStart = Clock::now();
        mainThread().serveFor(std::chrono::seconds(5));
        // CPU time over wall time: 0.05 s spent in 5 s gives 0.01, printed as 1.000%. The relays
        // and clients live in this process too, so their cost is included.
        const double share = (processCpuSeconds() - cpuBefore) / secondsSince(idleStart);
        std::printf("idle: tunnel with 10 clients in the data phase, 5 s: %.3f%% of a core (whole process)\n",
                    share * 100);
        idle.clear();
    }
    std::fflush(stdout);
    return 0;
}
