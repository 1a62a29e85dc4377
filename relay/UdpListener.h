#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/ServedThread.h"
#include "relay/RelayProtocol.h"

namespace linkvane::relay {

// A UDP listener with a receiving thread that hands every datagram to its handler, on
// that thread, before it receives the next one.
class UdpListener {
public:
    using ReadHandler = std::function<void(ByteView data, const asio::ip::udp::endpoint& sender)>;

    static constexpr std::size_t kReceiveBufferSize = kMaxDatagramPayload;

    explicit UdpListener(ReadHandler onRead);
    ~UdpListener();

    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    // Binds to address:port without sharing it (no address reuse), with broadcast on,
    // and joins the multicast group on that address's interface; returns the error when
    // it cannot. On 127.0.0.1 it binds [::1] with the same port too where the machine
    // allows (no multicast there; a ::1 that cannot be bound is only noted). Datagrams
    // wait in the sockets until startReceiving().
    [[nodiscard]] std::error_code open(const std::string& address, std::uint16_t port,
                                       const std::string& multicastGroup);
    // A listener opened with another handler (a held port's) hands its datagrams to this
    // one from now on; before startReceiving().
    void setReadHandler(ReadHandler onRead) { onRead_ = std::move(onRead); }
    // Drops the datagrams waiting in its sockets; before startReceiving().
    void dropWaiting();
    // Starts the receiving thread; once only, after open().
    // Returns false when no thread could be started.
    bool startReceiving();

    // Sends one datagram from the listener's own socket of the destination's family; from
    // any thread. Returns false
    // when it was dropped (listener no longer active, or the send failed).
    bool sendTo(ByteView payload, const asio::ip::udp::endpoint& destination);

    // Stops receiving and waits for the receiving thread, keeping the sockets bound: datagrams
    // wait in them again, and nothing is sent, until startReceiving() (by a handler set anew).
    void pause();

    // Stops receiving, waits for the receiving thread (which finishes handling the
    // datagram in hand), closes the socket and frees the buffer.
    void deactivate();

    std::uint16_t port() const { return port_; }

private:
    // One socket, on 127.0.0.1 or on ::1 beside it, with what its receive fills.
    struct Receiver {
        std::unique_ptr<asio::ip::udp::socket> socket;
        asio::ip::udp::endpoint sender;
        // One byte more than the receive buffer, to tell an oversized datagram from a full one.
        std::vector<std::uint8_t> buffer;
    };

    void openIpv6Loopback();
    void receiveNext(Receiver& receiver);

    ReadHandler onRead_;
    // The receiving thread's own while the listener is active: stopping it wakes a
    // waiting receive, whatever else is bound to the port. It and the sockets go with
    // deactivate().
    std::unique_ptr<asio::io_context> receiveContext_;
    Receiver ipv4_;
    Receiver ipv6_;
    std::uint16_t port_ = 0;
    // Held by a send and by deactivate(), which takes the socket away; the receiving
    // thread does not take it, so a send in progress never holds up the next datagram.
    std::mutex sendLock_;
    std::atomic<bool> active_{false};
    // A new one for each time it receives.
    std::unique_ptr<ServedThread> receiving_ = std::make_unique<ServedThread>();
};

} // namespace linkvane::relay
