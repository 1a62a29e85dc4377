#pragma once

#include <chrono>

#include "relay/KeepAlive.h"

namespace linkvane::relay {

// How long a relay leg waits, each bounded so that nothing is held for ever.
struct RelayLimits {
    // For the relay's answer, before the leg closes.
    std::chrono::milliseconds answer{10000};
    // For the relay's next byte once the local client has ended its stream.
    std::chrono::milliseconds halfClosedIdle{60000};
    KeepAlive keepAlive;
    // The datagram leg's bytes that the relay socket may hold unsent: a few frames. More
    // would be delivered late once a stalled path moves again; beyond it datagrams drop.
    int datagramUnsent = 1024;
};

} // namespace linkvane::relay
