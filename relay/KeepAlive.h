#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>

namespace linkvane::relay {

// The kernel's own probes on an idle relay connection, and how long sent bytes may stay
// unacknowledged: a relay path that goes silent without a FIN (a laptop that slept, a NAT
// that forgot the connection) then fails the connection's reads and writes. Nothing of
// it appears on the wire of the relay protocol.
struct KeepAlive {
    std::chrono::seconds idle{20};
    std::chrono::seconds interval{10};
    int probes = 3;
    // Bytes unacknowledged for this long end the connection (where the platform allows).
    std::chrono::seconds unacknowledged{45};
};

// Sets keep-alive on a connected socket with the platform's own options; one that fails
// only leaves the platform's default for it in place.
void applyKeepAlive(asio::ip::tcp::socket& socket, const KeepAlive& settings);

} // namespace linkvane::relay
