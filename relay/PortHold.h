#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include "relay/TcpListener.h"
#include "relay/UdpListener.h"

namespace linkvane::relay {

// Keeps a tunnel's local port bound while the tunnel is down, so that local tools find the
// same address again once it is back and no other program takes the port meanwhile:
// datagrams sent to it wait unread and are dropped with the hold, stream clients are
// closed as soon as they connect.
class PortHold {
public:
    PortHold() = default;
    ~PortHold() { release(); }

    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;

    // Binds 127.0.0.1:port as the tunnel does, for datagrams and for streams as asked;
    // nothing stays bound when it fails.
    [[nodiscard]] std::error_code hold(std::uint16_t port, bool datagram, bool stream);
    // Frees the port for the tunnel.
    void release();

private:
    std::unique_ptr<UdpListener> datagram_;
    std::unique_ptr<TcpListener> stream_;
};

} // namespace linkvane::relay
