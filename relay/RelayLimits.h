#pragma once

#include <chrono>

#include "relay/KeepAlive.h"
#include "relay/LocalUsers.h"

namespace linkvane::relay {

// How long a relay leg waits, each bounded so that nothing is held for ever.
struct RelayLimits {
    // For the relay's answer, before the leg closes.
    std::chrono::milliseconds answer{10000};
    // For the relay's next byte once the local client has ended its stream.
    std::chrono::milliseconds halfClosedIdle{60000};
    // For a KNX datagram tunnel's local sender's next datagram, before its place (and its
    // own relay leg) goes: KNX tools send a heartbeat every 60 s.
    std::chrono::milliseconds datagramSenderIdle{150000};
    // For a local stream client's first byte: one that connects and sends nothing gives
    // its place up after this long, so that silent clients cannot hold every place.
    std::chrono::milliseconds silentClient{60000};
    KeepAlive keepAlive;
    // The datagram leg's bytes that the relay socket may hold unsent, beyond which datagrams
    // are dropped rather than delivered late: 2 s at 64 kbit/s, and room for a burst that
    // the kernel paces out on a path that answers.
    int datagramUnsent = 16384;
    // Who besides the program's own user may use the tunnels' local ports.
    LocalUsers localUsers;
    // How old the last look at a local UDP sender's socket may be when a datagram comes
    // from it or goes to it: a departed tool's address taken over by another program gets
    // nothing of the relay's once this has passed.
    std::chrono::milliseconds senderRecheck{100};
};

} // namespace linkvane::relay
