#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace linkvane::http {

// How long a request worker waits, chosen for a slow mobile link: a handshake there
// takes several round trips of up to a few seconds, and a service may think a while
// before it answers.
struct HttpTimeouts {
    std::chrono::milliseconds connect{30000};   // TCP connect and TLS handshake together (the name
                                                // lookup is bounded by the system resolver's own)
    std::chrono::milliseconds read{30000};      // each wait for more response bytes (and each write)
    std::chrono::milliseconds exchange{120000}; // a whole pass, so that a server trickling bytes
                                                // cannot hold a call for ever
};

// One connection of one request: plain TCP or TLS (1.2 or 1.3) over IPv4, used with blocking
// calls that each wait at most as long as the time-outs allow, and all of them
// together no longer than the exchange time-out from the connection's making. Never
// reused.
class HttpConnection {
public:
    explicit HttpConnection(HttpTimeouts timeouts);
    ~HttpConnection();

    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Resolves host, connects and, with TLS, handshakes and verifies the server's
    // certificate against the trusted roots and host (an IP address as an address).
    // Returns why that failed (a ConnectError or the socket's error), or no error.
    std::error_code open(const std::string& host, std::uint16_t port, bool tls, const std::string& extraCaFile);

    // Each step returns its failure, or no error: the socket's error, asio::error::eof
    // for a connection that ended first, asio::error::timed_out for one that took too long.

    // Writes text in one write.
    std::error_code write(std::string_view text);

    // Reads one line: the bytes before the next LF, without one CR right before it.
    // Fails with asio::error::message_size when more than limit bytes precede the LF.
    std::error_code readLine(std::string& line, std::size_t limit);

    // Appends exactly count bytes to body, growing it as the bytes arrive.
    std::error_code readExactly(std::size_t count, std::string& body);

    // From any thread: the step under way and every later one fail at once.
    void cancel();

private:
    template <class Start> std::error_code run(Start start, std::chrono::steady_clock::time_point deadline);
    std::chrono::steady_clock::time_point stepDeadline(std::chrono::milliseconds step) const;
    std::error_code connectTcp(const std::string& host, std::uint16_t port,
                               std::chrono::steady_clock::time_point deadline);
    std::error_code handshake(const std::string& host, const std::string& extraCaFile,
                              std::chrono::steady_clock::time_point deadline);
    std::error_code fill();
    std::string_view buffered() const { return std::string_view(buffer_).substr(start_); }
    void consume(std::size_t count);

    const HttpTimeouts timeouts_;
    const std::chrono::steady_clock::time_point exchangeDeadline_;
    std::atomic<bool> cancelled_{false};
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::shared_ptr<asio::ssl::context> tlsContext_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    std::string buffer_; // bytes received and not yet handed out start at start_
    std::size_t start_ = 0;
};

} // namespace linkvane::http
