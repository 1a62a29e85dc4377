#pragma once

#include <cstdint>

namespace linkvane::test {

// Ports on 127.0.0.1 that were free a moment ago, for a listener that must be named
// before it exists (a tunnel's local port, a server program's configuration).
std::uint16_t freeLocalPort();
std::uint16_t freeLocalUdpPort();
// Free for TCP and for UDP alike, as a KNX tunnel's local port, which takes both.
std::uint16_t freeLocalTcpAndUdpPort();

} // namespace linkvane::test
