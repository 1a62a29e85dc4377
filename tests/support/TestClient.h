#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "FreePort.h"

namespace linkvane::test {

// A local TCP client, as a KNX tool or a browser would be: it connects to a tunnel's
// listener, sends on request and collects whatever arrives on a thread of its own.
class TestClient {
public:
    // Connects to 127.0.0.1:port (or address:port); throws std::system_error when that fails.
    explicit TestClient(std::uint16_t port, const std::string& address = "127.0.0.1");
    ~TestClient();

    void send(const std::string& bytes);
    // Ends the connection from the client's side.
    void close();
    // Ends the client's stream only, as `(echo x) | socat - TCP:...` does; it still reads.
    void finishSending();

    std::string received() const;
    // How many bytes have arrived, without copying them.
    std::size_t receivedSize() const;
    // The tunnel's side has closed (or reset) the connection.
    bool ended() const;

private:
    void readNext();
    // Runs step on the client's own thread and waits for it.
    void onOwnThread(const std::function<void()>& step);

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::string received_;
    bool ended_ = false;
    char buffer_[65536];
};

} // namespace linkvane::test
