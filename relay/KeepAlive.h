#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>

namespace linkvane::relay {

// The kernel's own probes on an idle relay connection, and how long sent bytes may stay
// unacknowledged: a relay path that goes silent without a FIN (a laptop that slept, a NAT
// that forgot the connection) then fails the connection's reads and writes. Nothing of
// it appears on the wire of the relay protocol.
//
// The figures let a path come back from an outage of up to about 48 s, idle or busy, and
// notice a dead one within 50 s either way: Linux ends an idle connection at the first
// probe once nothing has come for the user time-out, a busy one when its oldest
// unacknowledged byte is that old.
struct KeepAlive {
    std::chrono::seconds idle{20};
    // Probes close together, so that one falls between a path's return and the time-out;
    // they go only while unanswered.
    std::chrono::seconds interval{2};
    // Where the user time-out does not govern the probes: idle + interval * probes.
    int probes = 15;
    // Bytes unacknowledged for this long end the connection (where the platform allows).
    std::chrono::seconds unacknowledged{50};
    // The longest pause between resends of unacknowledged bytes (Linux 6.15 on; at least
    // 1 s): the doubling pauses after 0.2 s would otherwise leave a path that came back
    // after 30 s unused until 51 s, past the user time-out.
    std::chrono::milliseconds resendPauseLimit{2000};
};

// Sets keep-alive on a connected socket with the platform's own options; one that fails
// only leaves the platform's default for it in place.
void applyKeepAlive(asio::ip::tcp::socket& socket, const KeepAlive& settings);

} // namespace linkvane::relay
