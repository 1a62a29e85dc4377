#include <gtest/gtest.h>

#include <asio/write.hpp>

#include "StalledUpload.h"
#include "TunnelFixture.h"

namespace {

using namespace linkvane::test;
using asio::ip::tcp;
using Then = RelayScript::Then;

// A local client that reads only when told to, with a small receive buffer, so that a
// download through the tunnel soon blocks the relay leg's writes to it.
class SilentClient {
public:
    explicit SilentClient(std::uint16_t port) : socket_(io_)
    {
        socket_.open(tcp::v4());
        socket_.set_option(asio::socket_base::receive_buffer_size(4096));
        socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }

    void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // Sends until the tunnel has taken nothing for a while: every buffer on the way is full.
    void sendUntilStalled()
    {
        uploadUntilStalled(socket_, [] { linkvane::mainThread().serveFor(20ms); });
    }
    std::size_t waiting() { return socket_.available(); }
    // Ends the connection the way an aborted download does: unread bytes make it a reset.
    void abort()
    {
        socket_.set_option(asio::socket_base::linger(true, 0));
        socket_.close();
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
};

RelayScript script(Then then, std::uint64_t sourceBytes = 0)
{
    RelayScript s;
    s.token = "tok";
    s.then = then;
    s.sourceBytes = sourceBytes;
    return s;
}

constexpr std::uint64_t kEndlessDownload = 1ull << 40;

// A write to a peer that has gone ends that leg only, never the process (SIGPIPE), in a
// program that leaves SIGPIPE as it is.
class BrokenPeerTest : public TunnelFixture {
protected:
    // A local client whose download has filled every buffer on the way: the relay leg's
    // worker is blocked writing to it.
    std::unique_ptr<SilentClient> stalledDownload()
    {
        openTunnel(script(Then::Source, kEndlessDownload));
        auto client = std::make_unique<SilentClient>(localPort);
        client->send("go");
        EXPECT_TRUE(eventually([&] { return client->waiting() > 0; }));
        // The relay may answer, and its bytes arrive, while event 1 is still to come.
        EXPECT_TRUE(eventually([&] { return events.count(kConnected) == 1; }));
        return client;
    }
};

TEST_F(BrokenPeerTest, DisConnectWhileTheClientIsNotReadingADownload)
{
    auto client = stalledDownload();
    registry->DisConnect(kDevice, kWeb, kStream);
    EXPECT_EQ(events.count(kDisconnected), 1u);
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
}

TEST_F(BrokenPeerTest, ClosingEveryTunnelWhileTheClientIsNotReadingADownload)
{
    auto client = stalledDownload();
    registry.reset();
    EXPECT_EQ(events.count(kDisconnected), 1u);
}

TEST_F(BrokenPeerTest, ClientAbortingADownloadEndsOnlyItsLeg)
{
    auto client = stalledDownload();
    client->abort();
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
    EXPECT_TRUE(eventually([&] { return relay->connection(0).ended; }));
    auto next = connectClient();
    EXPECT_TRUE(eventually([&] { return next->received().size() > 0; }));
}

TEST_F(BrokenPeerTest, ClosingWhileTheRelayHasStoppedReadingAnUpload)
{
    openTunnel(script(Then::Stall));
    SilentClient client(localPort);
    ASSERT_TRUE(eventually([&] { return relay->connectionCount() == 1 && relay->connection(0).answered; }));
    client.sendUntilStalled();
    registry.reset();
    EXPECT_EQ(events.count(kDisconnected), 1u);
}

} // namespace
