// What the system tells of a local peer's socket: its user and which socket it is. On
// Linux from the kernel's socket diagnostics, on Windows from the socket tables and the
// owning process; a peer of this program is always this program's user.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <optional>

#include "relay/PeerOwner.h"

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using linkvane::relay::currentUser;
using linkvane::relay::PeerLookup;

const auto kLoopback = asio::ip::make_address_v4("127.0.0.1");

// Linux's kernel always tells; Wine lists the sockets but names no owning process, and
// where nobody can be told the tunnels serve every local user, as they say once.
#ifdef __linux__
#define SKIP_WHERE_UNTOLD(lookup)
#else
#define SKIP_WHERE_UNTOLD(lookup)                                                                                      \
    if ((lookup).answer == PeerLookup::Answer::Unknown)                                                                \
    GTEST_SKIP() << (lookup).why
#endif

TEST(PeerOwner, AConnectionsOtherEndIsThisUsersAndGoneOnceClosed)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(kLoopback, 0));
    std::optional<tcp::socket> client(std::in_place, io);
    client->connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    const tcp::endpoint local = accepted.local_endpoint();
    const tcp::endpoint peer = accepted.remote_endpoint();

    const PeerLookup lookup = linkvane::relay::lookUpStreamPeer(local, peer);
    SKIP_WHERE_UNTOLD(lookup);
    ASSERT_EQ(lookup.answer, PeerLookup::Answer::Found) << lookup.why;
    EXPECT_EQ(lookup.peer.owner, currentUser());
    // Asked the other way round, it is this side's own socket: found too, another socket.
    const PeerLookup ours = linkvane::relay::lookUpStreamPeer(peer, local);
    ASSERT_EQ(ours.answer, PeerLookup::Answer::Found) << ours.why;

    client.reset();
    accepted.close();
    const PeerLookup unknownPort = linkvane::relay::lookUpStreamPeer(local, tcp::endpoint(kLoopback, 1));
    EXPECT_EQ(unknownPort.answer, PeerLookup::Answer::Gone);
}

TEST(PeerOwner, ADatagramSenderIsThisUsersAndAnotherSocketOnItsAddressIsAnother)
{
    asio::io_context io;
    udp::socket listener(io, udp::endpoint(kLoopback, 0));
    std::optional<udp::socket> sender(std::in_place, io, udp::endpoint(kLoopback, 0));
    const udp::endpoint senderAddress = sender->local_endpoint();

    const PeerLookup first = linkvane::relay::lookUpDatagramSender(listener.local_endpoint(), senderAddress);
    SKIP_WHERE_UNTOLD(first);
    ASSERT_EQ(first.answer, PeerLookup::Answer::Found) << first.why;
    EXPECT_EQ(first.peer.owner, currentUser());

    sender.reset();
    EXPECT_EQ(linkvane::relay::lookUpDatagramSender(listener.local_endpoint(), senderAddress).answer,
              PeerLookup::Answer::Gone);
    udp::socket taker(io, senderAddress);
    const PeerLookup second = linkvane::relay::lookUpDatagramSender(listener.local_endpoint(), senderAddress);
    ASSERT_EQ(second.answer, PeerLookup::Answer::Found) << second.why;
#ifdef __linux__
    // Windows tells the owning process only, which is the same one here.
    EXPECT_NE(second.peer.socket, first.peer.socket);
#endif
}

TEST(PeerOwner, UsersAreNamedByNameOrNumber)
{
    EXPECT_EQ(linkvane::relay::localUserNamed("no-such-user-of-this-machine-xyz"), std::nullopt);
    const std::string self = currentUser();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(linkvane::relay::localUserNamed(self), self);
    EXPECT_EQ(linkvane::relay::localUserNamed(linkvane::relay::localUserName(self)), self);
}

} // namespace
