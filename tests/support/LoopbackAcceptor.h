#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <thread>

namespace linkvane::test {

// Listens on 127.0.0.1 (an ephemeral port, or the one given) and hands every accepted connection over,
// on a thread of its own. The handed sockets belong to its context: it must outlive them.
class LoopbackAcceptor {
public:
    using OnAccept = std::function<void(asio::ip::tcp::socket)>;

    explicit LoopbackAcceptor(OnAccept onAccept, std::uint16_t port = 0);
    ~LoopbackAcceptor();

    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    std::uint16_t port() const { return port_; }
    // Accepts no more connections and waits for the accepting thread; safe to repeat.
    void stop();

private:
    void acceptNext();

    OnAccept onAccept_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace linkvane::test
