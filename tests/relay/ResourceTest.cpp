#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "DatagramFixture.h"
#include "FreePort.h"
#include "TestUdpClient.h"
#include "TunnelFixture.h"

namespace {

using namespace linkvane::test;
using linkvane::mainThread;
namespace relay = linkvane::relay;

#ifdef __linux__
std::size_t entriesIn(const char* folder)
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Descriptors and threads end without telling anyone: look again every few milliseconds.
bool settlesAtOrBelow(std::size_t descriptors, std::size_t threads)
{
    for (int wait = 0; wait < 2000; ++wait) {
        if (entriesIn("/proc/self/fd") <= descriptors && entriesIn("/proc/self/task") <= threads)
            return true;
        mainThread().serveFor(10ms);
    }
    return false;
}
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory for a while on purpose; resident memory says nothing there.
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif

class ResourceTest : public TunnelFixture {
protected:
#ifdef __linux__
    // Opens a tunnel to an echoing relay and carries one client's bytes through it once, so
    // that lazily made process-wide parts are in the baseline; then counts descriptors and threads.
    void openWarmTunnel()
    {
        RelayScript script;
        script.token = token;
        script.then = RelayScript::Then::Echo;
        script.recordLimit = 0;
        openTunnel(script);
        {
            TestClient warmUp(localPort);
            warmUp.send("w");
            ASSERT_TRUE(eventually([&] { return warmUp.received() == "w"; }));
        }
        ASSERT_TRUE(eventually([&] { return registry->size() == 1; }));
        descriptors = entriesIn("/proc/self/fd");
        threads = entriesIn("/proc/self/task");
    }

    void expectSettledAtBaseline()
    {
        EXPECT_TRUE(settlesAtOrBelow(descriptors, threads))
            << "descriptors " << entriesIn("/proc/self/fd") << " (were " << descriptors << "), threads "
            << entriesIn("/proc/self/task") << " (were " << threads << ")";
    }

    std::size_t descriptors = 0;
    std::size_t threads = 0;
#endif
};

TEST_F(ResourceTest, ThousandClientsLeaveNoDescriptorsOrThreadsBehind)
{
#ifndef __linux__
    GTEST_SKIP() << "counts the process's descriptors and threads through /proc";
#else
    ASSERT_NO_FATAL_FAILURE(openWarmTunnel());

    for (int i = 0; i < 1000; ++i) {
        TestClient client(localPort);
        client.send("ping");
        ASSERT_TRUE(eventually([&] { return client.received() == "ping"; })) << "client " << i;
    }
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
    expectSettledAtBaseline();
    EXPECT_EQ(events.count(kConnected), 1001u);
    EXPECT_EQ(events.count(kDisconnected), 0u);
#endif
}

TEST_F(ResourceTest, SilentClientsGiveTheirPlacesUpAfterTheLimit)
{
#ifndef __linux__
    GTEST_SKIP() << "counts the process's descriptors and threads through /proc";
#else
    relay::RelayLimits limits;
    limits.silentClient = 500ms;
    registry = std::make_unique<relay::TRemoteConnections>(limits);
    ASSERT_NO_FATAL_FAILURE(openWarmTunnel());

    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < relay::Tunnel::kMaxLocalClients; ++i)
        silent.push_back(connectClient());
    ASSERT_TRUE(eventually([&] {
        return std::all_of(silent.begin(), silent.end(), [](const auto& client) { return client->ended(); });
    })) << "a silent client kept its place";
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
    {
        TestClient real(localPort);
        real.send("ping");
        EXPECT_TRUE(eventually([&] { return real.received() == "ping"; }));
    }
    silent.clear();
    expectSettledAtBaseline();
#endif
}

struct KindCase {
    const char* name;
    relay::TunnelKind kind;
    relay::Transport transport;
    bool streamed() const { return transport == relay::Transport::Stream; }
};

// Opens and closes one kind of tunnel a thousand times, carrying a few bytes each time,
// as a user clicking Connect and DisConnect would: nothing of a closed tunnel stays.
class OpenCloseTest : public ::testing::TestWithParam<KindCase> {
protected:
    static constexpr int kDevice = 5;

    void cycle()
    {
        const KindCase& kind = GetParam();
        ASSERT_FALSE(
            registry->Connect(kDevice, kind.kind, "127.0.0.1", relay->port(), kind.transport, "tok", localPort, {}));
        if (kind.streamed()) {
            TestClient client(localPort);
            client.send("ping");
            ASSERT_TRUE(eventually([&] { return client.received() == "ping"; }));
        } else {
            TestUdpClient tool;
            tool.sendTo(localPort, "ping");
            ASSERT_TRUE(eventually([&] { return tool.received().size() == 1; }));
        }
        registry->DisConnect(kDevice, kind.kind, relay::Transport::Stream);
        registry->DisConnect(kDevice, kind.kind, relay::Transport::Datagram);
    }

    static RelayScript echoing(bool frames)
    {
        RelayScript script;
        script.token = "tok";
        script.then = RelayScript::Then::Echo;
        script.frames = frames;
        script.recordLimit = 0;
        return script;
    }

    std::unique_ptr<TestRelay> relay = std::make_unique<TestRelay>(echoing(!GetParam().streamed()));
    std::unique_ptr<relay::TRemoteConnections> registry = std::make_unique<relay::TRemoteConnections>();
    std::uint16_t localPort = GetParam().streamed() ? freeLocalPort() : freeLocalUdpPort();
};

TEST_P(OpenCloseTest, ThousandCyclesLeaveNoDescriptorsThreadsOrMemoryBehind)
{
#ifndef __linux__
    GTEST_SKIP() << "counts the process's descriptors, threads and memory through /proc";
#else
    // Warm up, so that lazily made process-wide parts and the allocator's pools are in
    // the baseline.
    for (int i = 0; i < 20; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle());
    ASSERT_TRUE(settlesAtOrBelow(SIZE_MAX, SIZE_MAX));
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");
    const std::size_t resident = residentBytes();

    for (int i = 0; i < 1000; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle()) << "cycle " << i;

    EXPECT_TRUE(settlesAtOrBelow(descriptors, threads))
        << "descriptors " << entriesIn("/proc/self/fd") << " (were " << descriptors << "), threads "
        << entriesIn("/proc/self/task") << " (were " << threads << ")";
    // Retired connections may stay listed (a few hundred bytes each); their sockets,
    // threads and buffers may not.
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(residentBytes(), resident + (8u << 20)) << "resident memory grew from " << resident;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenCloseTest,
                         ::testing::Values(KindCase{"Web", relay::TunnelKind::Web, relay::Transport::Stream},
                                           KindCase{"KnxStream", relay::TunnelKind::Knx, relay::Transport::Stream},
                                           KindCase{"KnxDatagram", relay::TunnelKind::Knx, relay::Transport::Datagram}),
                         [](const auto& info) { return std::string(info.param.name); });

class DatagramSendersTest : public DatagramFixture {};

// KNX tools that come and go do not hold the tunnel's places, legs, threads and sockets
// once they have gone quiet: the places come free without another tool's datagram.
TEST_F(DatagramSendersTest, TenSendersThatGoQuietFreeTheirPlacesLegsAndThreads)
{
#ifndef __linux__
    GTEST_SKIP() << "counts the process's descriptors and threads through /proc";
#else
    relay::RelayLimits limits;
    limits.datagramSenderIdle = 1s;
    useLimits(limits);
    openTunnel(framedEcho());
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");

    const auto serveTenTools = [&](const std::string& round) {
        std::vector<std::unique_ptr<TestUdpClient>> tools;
        for (std::size_t i = 0; i < relay::Tunnel::kMaxDatagramSenders; ++i) {
            tools.push_back(std::make_unique<TestUdpClient>());
            ASSERT_TRUE(roundTrip(*tools.back(), round + std::to_string(i), 1)) << round << " tool " << i;
        }
    };
    ASSERT_NO_FATAL_FAILURE(serveTenTools("first round "));
    // Nine later legs, their threads and sockets, go. On a heavily loaded machine the
    // process was seen to keep one thread and one descriptor more (twice in about twenty
    // runs under AddressSanitizer on a busy core) while every later leg had finished: that
    // one is allowed, the nine legs are not.
    EXPECT_TRUE(settlesAtOrBelow(descriptors + 1, threads + 1))
        << "descriptors " << entriesIn("/proc/self/fd") << " (were " << descriptors << "), threads "
        << entriesIn("/proc/self/task") << " (were " << threads << ")";
    EXPECT_EQ(registry->size(), 2u);
    // Ten new tools are served: the tunnel's own leg goes to the first of them.
    ASSERT_NO_FATAL_FAILURE(serveTenTools("second round "));
    EXPECT_EQ(events.count(kLost), 0u);
#endif
}

} // namespace
