// Round trip, windowed rate and burst rate of small datagrams through the datagram
// tunnel to an echoing test relay, against a direct UDP echo and against socat as a
// plain UDP forwarder to that echo, in one run.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FreePort.h"
#include "TestRelay.h"
#include "TestUdpClient.h"
#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane;
using namespace linkvane::bench;
using asio::ip::udp;

constexpr int kRoundTrips = 5000;
constexpr int kBurst = 2000;
// A KNX tool keeps a window of requests outstanding: so many datagrams are in flight.
constexpr int kWindow = 32;
constexpr int kWindowed = 20000;
constexpr std::size_t kDatagram = 20; // the size of a typical KNXnet/IP tunnelling request
constexpr auto kPatience = std::chrono::milliseconds(500);

udp::endpoint local(std::uint16_t port)
{
    return udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
}

// A UDP echo on 127.0.0.1, on a thread of its own.
class UdpEcho {
public:
    UdpEcho() : socket_(io_, local(0))
    {
        receiveNext();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~UdpEcho()
    {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return socket_.local_endpoint().port(); }

private:
    void receiveNext()
    {
        socket_.async_receive_from(asio::buffer(buffer_), from_, [this](std::error_code ec, std::size_t n) {
            if (!ec)
                socket_.send_to(asio::buffer(buffer_, n), from_, 0, ec);
            receiveNext();
        });
    }
    asio::io_context io_;
    udp::socket socket_;
    udp::endpoint from_;
    char buffer_[65536];
    std::thread thread_;
};

// A local tool's socket with a bounded wait for each reply.
class Prober {
public:
    explicit Prober(std::uint16_t target) : socket_(io_, local(0)), target_(local(target)) {}

    void send(const std::string& bytes) { socket_.send_to(asio::buffer(bytes), target_); }

    bool receive()
    {
        bool got = false;
        socket_.async_receive(asio::buffer(buffer_), [&](std::error_code ec, std::size_t) { got = !ec; });
        io_.restart();
        io_.run_for(kPatience);
        if (!got) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
        return got;
    }

private:
    asio::io_context io_;
    udp::socket socket_;
    udp::endpoint target_;
    char buffer_[65536];
};

// A second local tool whose relay leg cannot be had (the relay drops its connects), sending
// ten datagrams a second, as a tool would retry its connect request.
class UnservedTool {
public:
    explicit UnservedTool(std::uint16_t target) : socket_(io_, local(0)), target_(local(target))
    {
        thread_ = std::thread([this] {
            std::unique_lock lock(lock_);
            while (!stopped_) {
                std::error_code ignored;
                socket_.send_to(asio::buffer(std::string(kDatagram, 's')), target_, 0, ignored);
                changed_.wait_for(lock, std::chrono::milliseconds(100));
            }
        });
    }
    ~UnservedTool()
    {
        {
            std::lock_guard lock(lock_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    asio::io_context io_;
    udp::socket socket_;
    udp::endpoint target_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::thread thread_;
};

struct Figures {
    std::vector<double> micros;
    int lost = 0;
    double windowedRate = 0;
    int windowedLost = 0;
    double burstRate = 0;
    int burstReceived = 0;
};

// Keeps kWindow datagrams in flight: each reply sends the next one.
void measureWindowed(Prober& prober, const std::string& datagram, Figures& figures)
{
    const auto start = Clock::now();
    auto last = start;
    int sent = 0;
    int received = 0;
    for (; sent < kWindow; ++sent)
        prober.send(datagram);
    while (received < sent && prober.receive()) {
        ++received;
        last = Clock::now();
        if (sent < kWindowed) {
            prober.send(datagram);
            ++sent;
        }
    }
    figures.windowedLost = sent - received;
    figures.windowedRate = received / std::chrono::duration<double>(last - start).count();
}

// afterFirstReply runs once the first round trip is over (the tool is the tunnel's first).
Figures measure(std::uint16_t port, const std::function<void()>& afterFirstReply)
{
    Figures figures;
    Prober prober(port);
    const std::string datagram(kDatagram, 'k');
    for (int i = 0; i < kRoundTrips; ++i) {
        if (i == 1 && afterFirstReply)
            afterFirstReply();
        const auto start = Clock::now();
        prober.send(datagram);
        if (prober.receive())
            figures.micros.push_back(secondsSince(start) * 1e6);
        else
            ++figures.lost;
    }
    measureWindowed(prober, datagram, figures);
    const auto start = Clock::now();
    auto last = start;
    for (int i = 0; i < kBurst; ++i)
        prober.send(datagram);
    while (figures.burstReceived < kBurst && prober.receive()) {
        ++figures.burstReceived;
        last = Clock::now();
    }
    figures.burstRate = figures.burstReceived / std::chrono::duration<double>(last - start).count();
    return figures;
}

// Runs the measurement on a thread of its own, while the main thread serves the
// hand-offs (the tunnel's relay events would reach it there).
Figures measureServing(std::uint16_t port, const std::function<void()>& afterFirstReply = {})
{
    Figures figures;
    bool done = false;
    std::thread prober([&] {
        figures = measure(port, afterFirstReply);
        mainThread().runAndWait([&] { done = true; });
    });
    mainThread().serveUntil([&] { return done; });
    prober.join();
    return figures;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-7s p50 %7.1f us   p99 %7.1f us   lost %d   window of %d: %8.0f datagrams/s (lost %d)"
                "   burst %d/%d at %8.0f datagrams/s\n",
                name, percentile(f.micros, 50), percentile(f.micros, 99), f.lost, kWindow, f.windowedRate,
                f.windowedLost, f.burstReceived, kBurst, f.burstRate);
}

} // namespace

int main()
{
    ignoreBrokenPipes();
    MainThread mainThreadHandOff;
    setMainThread(&mainThreadHandOff);
    std::printf("datagram tunnel: %zu-byte datagrams, %d round trips, %d with %d in flight, burst of %d\n", kDatagram,
                kRoundTrips, kWindowed, kWindow, kBurst);
    {
        UdpEcho echo;
        test::RelayScript script;
        script.token = "bench-token";
        script.frames = true;
        script.then = test::RelayScript::Then::Echo;
        script.recordLimit = 0;
        script.notifyMainThread = false;
        test::TestRelay relay(script);

        relay::TRemoteConnections registry;
        const std::uint16_t tunnelPort = test::freeLocalUdpPort();
        if (const std::error_code ec = registry.Connect(1, relay::TunnelKind::Knx, "127.0.0.1", relay.port(),
                                                        relay::Transport::Datagram, script.token, tunnelPort, {}))
            throw std::runtime_error("the tunnel did not open: " + ec.message());
        while (!(relay.connectionCount() == 1 && relay.connection(0).answered))
            mainThread().serveFor(std::chrono::milliseconds(10));

        const std::uint16_t socatPort = test::freeLocalUdpPort();
        ChildProcess socat({"socat", "UDP4-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr",
                            "UDP4:127.0.0.1:" + std::to_string(echo.port())});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // A tunnel whose relay takes its own leg but drops every later connect.
        test::RelayScript dropping = script;
        dropping.later = test::RelayScript::Later::Dropped;
        test::TestRelay droppingRelay(dropping);
        const std::uint16_t besidePort = test::freeLocalUdpPort();
        if (const std::error_code ec = registry.Connect(2, relay::TunnelKind::Knx, "127.0.0.1", droppingRelay.port(),
                                                        relay::Transport::Datagram, script.token, besidePort, {}))
            throw std::runtime_error("the second tunnel did not open: " + ec.message());

        const Figures direct = measureServing(echo.port());
        const Figures forwarded = measureServing(socatPort);
        const Figures tunnelled = measureServing(tunnelPort);
        std::optional<UnservedTool> unserved;
        const Figures beside = measureServing(besidePort, [&] { unserved.emplace(besidePort); });
        unserved.reset();
        print("direct", direct);
        print("socat", forwarded);
        print("tunnel", tunnelled);
        print("beside", beside);
        std::printf("tunnel/socat: p50 %.2f   p99 %.2f   windowed rate %.2f   burst rate %.2f\n",
                    percentile(tunnelled.micros, 50) / percentile(forwarded.micros, 50),
                    percentile(tunnelled.micros, 99) / percentile(forwarded.micros, 99),
                    tunnelled.windowedRate / forwarded.windowedRate, tunnelled.burstRate / forwarded.burstRate);
        // The first tool's round trip while a second tool's relay cannot be reached.
        std::printf("beside an unserved tool/tunnel: p50 %.2f   p99 %.2f   lost %d of %d\n",
                    percentile(beside.micros, 50) / percentile(tunnelled.micros, 50),
                    percentile(beside.micros, 99) / percentile(tunnelled.micros, 99), beside.lost, kRoundTrips);
    }
    std::fflush(stdout);
    return 0;
}
