#pragma once

#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "relay/PeerAdmission.h"

namespace linkvane::relay {

// The sockets a datagram tunnel's local senders send from. UDP has no connection: a
// sender is only an address, and once its tool has exited, any program may bind the same
// address and would get the relay's datagrams meant for it. So each sender is known by its
// socket too, looked at again when its datagrams come or go and the last look is older
// than the recheck limit: another socket on a known address is a new sender (and admitted or not
// as one), and no socket there means the sender is gone. Any thread.
class SenderSockets {
public:
    // Senders looked at, the admitted and the refused; the quietest goes beyond it.
    static constexpr std::size_t kRemembered = 64;

    enum class Arrival {
        Served,
        Refused,
        // Served, and another socket than the one known at that address: whatever was the
        // earlier one's (its relay leg) is no longer this one's.
        Replaced,
    };

    // admission: lives as long as this. local: the tunnel's own address, with the family of
    // the senders it is asked about chosen per sender.
    SenderSockets(PeerAdmission& admission, std::uint16_t localPort, std::chrono::milliseconds recheck);

    SenderSockets(const SenderSockets&) = delete;
    SenderSockets& operator=(const SenderSockets&) = delete;

    // A datagram came from sender.
    Arrival arrived(const asio::ip::udp::endpoint& sender);
    // Whether the socket served at that address is still there to take a datagram; when
    // it is not, it is forgotten.
    bool stillThere(const asio::ip::udp::endpoint& sender);

private:
    using Clock = std::chrono::steady_clock;
    struct Known {
        asio::ip::udp::endpoint endpoint;
        bool admitted = false;
        std::uint64_t socket = 0;
        Clock::time_point checked;
    };

    asio::ip::udp::endpoint localFor(const asio::ip::udp::endpoint& sender) const;
    // Under the lock.
    Known* find(const asio::ip::udp::endpoint& sender);
    void remember(const Known& known);

    PeerAdmission& admission_;
    const std::uint16_t localPort_;
    const std::chrono::milliseconds recheck_;
    std::mutex lock_;
    std::vector<Known> known_;
};

} // namespace linkvane::relay
