#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linkvane::test {

// A local KNX tool's UDP side: sends datagrams to a port on 127.0.0.1 (or on the loopback
// address it is bound to, "::1") and collects every datagram that comes back, with its sender.
class TestUdpClient {
public:
    struct Datagram {
        std::string bytes;
        asio::ip::udp::endpoint from;
    };

    explicit TestUdpClient(const std::string& address = "127.0.0.1");
    ~TestUdpClient();

    void sendTo(std::uint16_t port, const std::string& bytes);
    std::vector<Datagram> received() const;
    std::uint16_t port() const { return port_; }

private:
    void receiveNext();

    asio::io_context io_;
    asio::ip::address address_;
    asio::ip::udp::socket socket_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Datagram> received_;
    asio::ip::udp::endpoint from_;
    char buffer_[65536];
};

} // namespace linkvane::test
