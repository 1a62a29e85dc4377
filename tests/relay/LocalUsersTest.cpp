// Who may use an open tunnel: the user who opened it, and those it names. Each case runs
// a local tool as another user of the machine (a child process that root turns into that
// user), so it needs root; without it the cases are skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "EventRecorder.h"
#include "FreePort.h"
#include "OtherUserProcess.h"
#include "TestClient.h"
#include "TestRelay.h"
#include "TestUdpClient.h"
#include "TraceCollector.h"
#include "Waiting.h"
#include "relay/RemoteConnections.h"

namespace {

using linkvane::relay::LocalUsers;
using linkvane::relay::RelayLimits;
using linkvane::relay::Transport;
using linkvane::relay::TRemoteConnections;
using linkvane::relay::TunnelKind;
using linkvane::test::eventually;
using linkvane::test::OtherUserProcess;
using linkvane::test::RelayScript;
using linkvane::test::TestRelay;
using linkvane::test::TestUdpClient;
using namespace std::chrono_literals;

constexpr int kDevice = 3;
// Users that need no entry in the password file: the kernel knows them by number.
constexpr uid_t kOtherUser = 4242;
constexpr uid_t kAllowedUser = 4343;

// What a tool that another user runs saw, as its exit status.
enum Outcome : int { Served = 0, ClosedAtOnce = 1, NoAnswer = 2, CannotConnect = 3 };

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits for a readable socket within the bound; whether it became readable.
bool readable(int fd, int milliseconds)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, milliseconds) == 1;
}

// A web client or a KNX tool over TCP: connects, sends, and waits for the echo.
int streamTool(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return CannotConnect;
    const char hello[] = "hello";
    if (::send(fd, hello, 5, MSG_NOSIGNAL) != 5)
        return ClosedAtOnce;
    char echo[5];
    std::size_t got = 0;
    while (got < sizeof echo && readable(fd, 20000)) {
        const ssize_t n = ::recv(fd, echo + got, sizeof echo - got, 0);
        if (n <= 0)
            return ClosedAtOnce;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof echo && std::memcmp(echo, hello, 5) == 0 ? Served : NoAnswer;
}

// A KNX tool over UDP: sends one datagram and tells the test; once the test says the tunnel
// has dealt with what came after it, an answer is waited for when one is due, and only
// looked for otherwise.
int datagramTool(std::uint16_t port, bool answerDue, int toTest, int fromTest)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = loopback(port);
    ::sendto(fd, "intruder", 8, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    OtherUserProcess::tell(toTest, 's');
    if (OtherUserProcess::await(fromTest) != 'c')
        return NoAnswer;
    char answer[64];
    if (answerDue && !readable(fd, 20000))
        return NoAnswer;
    return ::recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0 ? Served : NoAnswer;
}

RelayScript echoing(bool frames)
{
    RelayScript script;
    script.token = "tok";
    script.frames = frames;
    script.then = RelayScript::Then::Echo;
    return script;
}

struct UserCase {
    const char* name;
    Transport transport;
    uid_t user;
    LocalUsers allowed;
    bool served;
};

class LocalUsersTest : public ::testing::TestWithParam<UserCase> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running a tool as another user needs root";
    }

    void openTunnel(Transport transport, RelayLimits limits)
    {
        registry = std::make_unique<TRemoteConnections>(limits);
        relay = std::make_unique<TestRelay>(echoing(transport == Transport::Datagram));
        localPort =
            transport == Transport::Datagram ? linkvane::test::freeLocalUdpPort() : linkvane::test::freeLocalPort();
        const TunnelKind kind = transport == Transport::Datagram ? TunnelKind::Knx : TunnelKind::Web;
        const std::error_code opened =
            registry->Connect(kDevice, kind, "127.0.0.1", relay->port(), transport, "tok", localPort, events.handler());
        ASSERT_FALSE(opened) << opened.message();
    }

    linkvane::test::EventRecorder events;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<TRemoteConnections> registry;
    std::uint16_t localPort = 0;
};

TEST_P(LocalUsersTest, OnlyTheOwnerAndTheUsersItNamesAreServed)
{
    const UserCase& c = GetParam();
    RelayLimits limits;
    limits.localUsers = c.allowed;
    openTunnel(c.transport, limits);
    const std::uint16_t port = localPort;
    if (c.transport == Transport::Stream) {
        OtherUserProcess tool(c.user, [port](int, int) { return streamTool(port); });
        ASSERT_TRUE(tool.started());
        const std::optional<int> outcome = tool.exitStatus(linkvane::test::kPatience);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, c.served ? Served : ClosedAtOnce);
        // A refused client is closed before it has a relay leg or a place.
        if (!c.served) {
            EXPECT_EQ(relay->connectionCount(), 0u);
            EXPECT_EQ(registry->localTools(kDevice, TunnelKind::Web), 0u);
        }
        return;
    }
    OtherUserProcess tool(
        c.user, [port, &c](int toTest, int fromTest) { return datagramTool(port, c.served, toTest, fromTest); });
    ASSERT_TRUE(tool.started());
    ASSERT_EQ(tool.read(linkvane::test::kPatience), 's');
    // The owner's tool comes second: when the other one was refused, the owner's datagram
    // is the first the relay sees, on the tunnel's own leg.
    TestUdpClient owner;
    owner.sendTo(localPort, "mine");
    ASSERT_TRUE(eventually([&] { return owner.received().size() == 1; }));
    if (c.served) {
        ASSERT_TRUE(eventually([&] { return relay->connectionCount() == 2; }));
    }
    tool.write('c');
    const std::optional<int> outcome = tool.exitStatus(linkvane::test::kPatience);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.served ? Served : NoAnswer);
    const std::vector<std::string> firstLeg = relay->connection(0).datagrams;
    if (c.served) {
        EXPECT_EQ(firstLeg, (std::vector<std::string>{"intruder"}));
    } else {
        EXPECT_EQ(firstLeg, (std::vector<std::string>{"mine"}));
        EXPECT_EQ(relay->connectionCount(), 1u);
        EXPECT_EQ(registry->localTools(kDevice, TunnelKind::Knx), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalUsersTest,
    ::testing::Values(
        UserCase{"StreamOwner", Transport::Stream, 0, {}, true},
        UserCase{"StreamOtherUser", Transport::Stream, kOtherUser, {}, false},
        UserCase{"StreamAllowedUser", Transport::Stream, kAllowedUser, {false, {std::to_string(kAllowedUser)}}, true},
        UserCase{
            "StreamOtherBesideAllowed", Transport::Stream, kOtherUser, {false, {std::to_string(kAllowedUser)}}, false},
        UserCase{"StreamAnyUser", Transport::Stream, kOtherUser, {true, {}}, true},
        UserCase{"DatagramOwner", Transport::Datagram, 0, {}, true},
        UserCase{"DatagramOtherUser", Transport::Datagram, kOtherUser, {}, false},
        UserCase{
            "DatagramAllowedUser", Transport::Datagram, kAllowedUser, {false, {std::to_string(kAllowedUser)}}, true},
        UserCase{"DatagramAnyUser", Transport::Datagram, kOtherUser, {true, {}}, true}),
    [](const ::testing::TestParamInfo<UserCase>& info) { return std::string(info.param.name); });

class RefusedClientsTest : public LocalUsersTest {};

// Another user's idle connections take none of the places: the owner's client is served
// while ten of them are held open.
TEST_F(RefusedClientsTest, AnotherUsersConnectionsHoldNoPlace)
{
    openTunnel(Transport::Stream, {});
    const std::uint16_t port = localPort;
    OtherUserProcess holder(kOtherUser, [port](int toTest, int fromTest) {
        int closed = 0;
        std::vector<int> sockets;
        for (int i = 0; i < 10; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = loopback(port);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                sockets.push_back(fd);
        }
        for (const int fd : sockets) {
            char byte = 0;
            if (readable(fd, 20000) && ::recv(fd, &byte, 1, 0) <= 0)
                ++closed;
        }
        OtherUserProcess::tell(toTest, static_cast<char>('0' + closed));
        OtherUserProcess::await(fromTest);
        return 0;
    });
    ASSERT_TRUE(holder.started());
    EXPECT_EQ(holder.read(linkvane::test::kPatience), '0' + 10);
    linkvane::test::TestClient owner(localPort);
    owner.send("mine");
    EXPECT_TRUE(eventually([&] { return owner.received() == "mine"; }));
    holder.write('x');
}

class DepartedSenderTest : public LocalUsersTest {};

// A KNX tool has exited, and another user's program binds its address: what the gateway
// sends for the departed tool reaches nobody, and the tunnel's own leg is free for the
// owner's next tool.
TEST_F(DepartedSenderTest, ItsAddressTakenByAnotherUserGetsNothing)
{
    RelayLimits limits;
    // Every datagram looks at its sender's socket, so that the case does not race the
    // pause between two looks.
    limits.senderRecheck = 0ms;
    linkvane::test::TraceCollector trace;
    openTunnel(Transport::Datagram, limits);
    auto departed = std::make_unique<TestUdpClient>();
    const std::uint16_t departedPort = departed->port();
    departed->sendTo(localPort, "hello");
    ASSERT_TRUE(eventually([&] { return departed->received().size() == 1; }));
    departed.reset();

    OtherUserProcess taker(kOtherUser, [departedPort](int toTest, int fromTest) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in address = loopback(departedPort);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return CannotConnect;
        OtherUserProcess::tell(toTest, 'b');
        if (OtherUserProcess::await(fromTest) != 'c')
            return NoAnswer;
        char answer[64];
        return ::recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0 ? Served : NoAnswer;
    });
    ASSERT_TRUE(taker.started());
    ASSERT_EQ(taker.read(linkvane::test::kPatience), 'b');
    relay->sendFrames(0, {"for the departed tool"});
    ASSERT_TRUE(eventually([&] {
        return std::any_of(trace.lines().begin(), trace.lines().end(),
                           [](const std::string& line) { return line.find("own leg is free") != std::string::npos; });
    }));
    taker.write('c');
    EXPECT_EQ(taker.exitStatus(linkvane::test::kPatience), NoAnswer);

    // The owner's next tool takes the tunnel's own leg.
    TestUdpClient next;
    next.sendTo(localPort, "next");
    EXPECT_TRUE(eventually([&] { return next.received().size() == 1; }));
    EXPECT_EQ(relay->connectionCount(), 1u);
}

} // namespace
