#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace linkvane::relay {

// A user of this machine, as the operating system tells users apart: a uid's number on
// Linux, a security identifier (S-1-5-21-…) on Windows.
using LocalUserId = std::string;

// The socket at the other end of a local connection, or a local UDP sender's, as the
// kernel knows it: whose it is, and which socket (on Linux a number that no other socket
// gets while the system runs; on Windows the owning process's), so that a socket that took
// a departed one's port is told apart.
struct PeerSocket {
    LocalUserId owner;
    std::uint64_t socket = 0;
};

struct PeerLookup {
    enum class Answer {
        Found,
        Gone,    // no such socket (any more)
        Unknown, // the platform cannot tell
    };
    Answer answer = Answer::Unknown;
    PeerSocket peer;
    // With Unknown: why, for the one line that says so.
    std::string why;
};

// The socket connected to ours: ours has local as its own address and peer as the other end.
PeerLookup lookUpStreamPeer(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& peer);
// The socket that sent to local from sender (and would receive local's answer).
PeerLookup lookUpDatagramSender(const asio::ip::udp::endpoint& local, const asio::ip::udp::endpoint& sender);

// The user this program runs as.
LocalUserId currentUser();
// The user of that name (or number, or identifier); nothing when there is none.
std::optional<LocalUserId> localUserNamed(const std::string& name);
// The user's name, or its number or identifier when it has none.
std::string localUserName(const LocalUserId& user);

} // namespace linkvane::relay
