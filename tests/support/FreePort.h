#pragma once

#include <cstdint>

namespace linkvane::test {

// Ports on 127.0.0.1 that are free, for a listener that must be named before it exists
// (a tunnel's local port, a server program's configuration). Each comes from a block of
// ports that this program holds alone while it runs: the blocks lie outside the kernel's
// range for outgoing connections, so no connection of another program can take a port
// between its choice and its bind, and each program claims its block by listening on the
// block's first port, so two test programs running at once never share one. A port is
// handed out once per program, after a bind shows it free.
std::uint16_t freeLocalPort();
std::uint16_t freeLocalUdpPort();
// Free for TCP and for UDP alike, as a KNX tunnel's local port, which takes both.
std::uint16_t freeLocalTcpAndUdpPort();

// The number of the block that a port handed out here belongs to. A program looks for a
// free block from the one numbered LINKVANE_TEST_PORT_SLOT on when that is set, and from
// one keyed by its process id otherwise.
unsigned portSlot(std::uint16_t port);

} // namespace linkvane::test
