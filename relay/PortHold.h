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

    // Binds 127.0.0.1:port as the tunnel does, for datagrams and for streams as asked, where
    // that part is not held yet; what is held stays held when a part cannot be bound.
    [[nodiscard]] std::error_code hold(std::uint16_t port, bool datagram, bool stream);
    // Holds a closing tunnel's listener, still bound to port: it serves nobody from now on.
    void adopt(std::uint16_t port, std::unique_ptr<UdpListener> datagram);
    void adopt(std::uint16_t port, std::unique_ptr<TcpListener> stream);
    // Frees the port for the tunnel.
    void release();

    // The held port, 0 when none.
    std::uint16_t port() const { return port_; }
    // The held sockets for the tunnel that opens on the port next, which takes them over
    // rather than bind again; nothing when that part is not held (any more).
    std::unique_ptr<UdpListener> takeDatagram() { return std::move(datagram_); }
    std::unique_ptr<TcpListener> takeStream() { return std::move(stream_); }
    bool empty() const { return !datagram_ && !stream_; }

private:
    std::uint16_t port_ = 0;
    std::unique_ptr<UdpListener> datagram_;
    std::unique_ptr<TcpListener> stream_;
};

} // namespace linkvane::relay
