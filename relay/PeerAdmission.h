#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "relay/LocalUsers.h"
#include "relay/PeerOwner.h"

namespace linkvane::relay {

// Tells whether a local peer (a stream client, a datagram sender) may use a tunnel, from
// the user that owns its socket. Where the system cannot tell, every peer is served and
// that is said once. Each refused user is said on standard error at most once a minute.
// Any thread.
class PeerAdmission {
public:
    static constexpr auto kRefusalNotePause = std::chrono::seconds(60);

    explicit PeerAdmission(LocalUsers users, LocalUserId self = currentUser());

    PeerAdmission(const PeerAdmission&) = delete;
    PeerAdmission& operator=(const PeerAdmission&) = delete;

    // Whether the client connected from peer to our local address may be served.
    bool admitsStreamPeer(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& peer);

    // A datagram sender's socket, when it may be served; nothing when it may not (another
    // user's, or gone). Where the system cannot tell, a socket of number 0.
    std::optional<std::uint64_t> admittedSender(const asio::ip::udp::endpoint& local,
                                                const asio::ip::udp::endpoint& sender);
    // The sender's socket now: its number, 0 where the system cannot tell, nothing when no
    // socket has that address any more.
    std::optional<std::uint64_t> senderSocket(const asio::ip::udp::endpoint& local,
                                              const asio::ip::udp::endpoint& sender);

private:
    // Whether a found peer's user is allowed; says so when not.
    bool allows(const PeerSocket& peer, const char* what, std::uint16_t port);
    void noteUnknown(const std::string& why);

    const LocalUsers users_;
    const LocalUserId self_;
    std::mutex notesLock_;
    std::map<LocalUserId, std::chrono::steady_clock::time_point> refusalNoted_;
    bool unknownNoted_ = false;
};

} // namespace linkvane::relay
