#pragma once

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

// How long a relay leg waits, each bounded so that nothing is held for ever.
struct RelayLimits {
    // For the relay's answer, before the leg closes.
    std::chrono::milliseconds answer{10000};
    // For the relay's next byte once the local client has ended its stream.
    std::chrono::milliseconds halfClosedIdle{60000};
    KeepAlive keepAlive;
};

} // namespace linkvane::relay
