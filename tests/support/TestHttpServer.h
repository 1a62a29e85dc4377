#pragma once

#include <asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "TestPki.h"

namespace linkvane::test {

// What the test server does on one connection.
struct HttpExchange {
    std::string answer;                          // sent once the request has arrived; "$PORT" becomes the server's port
    bool closeAfterAnswer = true;                // false: hold the connection until the client ends it
    std::chrono::milliseconds handshakeDelay{0}; // TLS: a pause before the handshake
    std::chrono::milliseconds byteInterval{0};   // more than 0: the answer trickles out a byte at a time
};

// An HTTP server on 127.0.0.1 (ephemeral port), plain or TLS, that records every byte
// a client sends on each connection and answers with scripted bytes. A request has
// arrived when its head and Content-Length bytes have; the bytes after it (up to the
// client's close) are recorded too.
class TestHttpServer {
public:
    struct Connection {
        std::string received;
        bool ended = false; // the client closed, or the connection failed
    };

    // Connection i gets exchanges[i]; every later one gets the last exchange.
    explicit TestHttpServer(std::vector<HttpExchange> exchanges, std::optional<TlsIdentity> tls = std::nullopt);
    explicit TestHttpServer(HttpExchange exchange, std::optional<TlsIdentity> tls = std::nullopt)
        : TestHttpServer(std::vector<HttpExchange>{std::move(exchange)}, std::move(tls))
    {
    }
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return server_.port(); }
    std::size_t connectionCount() const;
    Connection connection(std::size_t i) const;

    // Waits (serving hand-offs) until connection i holds a whole request; false when
    // none comes.
    bool waitRequest(std::size_t i = 0) const;

    // Waits (serving hand-offs) until connection i has ended; returns what it brought.
    std::string requestOf(std::size_t i) const;

private:
    struct Peer;
    std::shared_ptr<Peer> welcome(asio::ip::tcp::socket socket);
    void serve(Peer& peer, std::size_t index);
    void record(std::size_t index, const char* bytes, std::size_t count, bool ended);

    const std::vector<HttpExchange> exchanges_;
    std::unique_ptr<asio::ssl::context> tls_;
    mutable std::mutex lock_;
    std::vector<Connection> connections_;
    LoopbackServer<Peer> server_;
};

// Complete requests the test server has seen in bytes: the head through its empty line,
// then Content-Length bytes; 0 while incomplete.
std::size_t completeRequestSize(const std::string& bytes);

} // namespace linkvane::test
