#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "relay/RelayLimits.h"
#include "relay/RelayProtocol.h"
#include "relay/SplicePipe.h"

namespace linkvane::relay {

// The TCP client of one relay connection. The connect is bounded by a time-out and
// can be cancelled; once connected, one thread writes and another reads, and any
// thread may close it (which wakes both).
class RelayClient {
public:
    struct Handlers {
        // Runs inside connect(), on the connecting thread, once the connection is up; an
        // error it returns is the connect's.
        std::function<std::error_code()> onConnected;
        // Runs on the thread that closes the connection from this side while it is open.
        std::function<void()> onDisconnected;
    };
    // With noDelay, each write goes at once (no Nagle delay) and each read is acknowledged
    // at once, so that a relay that delays its small writes until they are acknowledged
    // sends the next one without waiting. keepAlive is set on the connection once it is up.
    RelayClient(Handlers handlers, KeepAlive keepAlive, bool noDelay = false);
    ~RelayClient();

    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Resolves host (IPv4) and connects within timeout. Returns the error when the
    // time-out strikes, the connect fails or disconnect() cancels it.
    [[nodiscard]] std::error_code connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

    // Up, and closed by neither side as far as this side has seen.
    bool connected() const;

    // Writes all bytes in one write; sets ec on failure.
    void write(ByteView bytes, std::error_code& ec);
    // Writes all bytes unless the relay takes none of them at once (it has stopped
    // reading and the socket's buffer is full): then returns false, having written
    // nothing. A write that has begun is finished within finishWithin, or it fails with
    // ec set (and returns false). Never waits longer than that.
    bool writeIfRoom(ByteView bytes, std::chrono::milliseconds finishWithin, std::error_code& ec);
    // Waits for at least one byte; returns 0 with ec set when the connection ends.
    std::size_t readSome(std::span<std::uint8_t> into, std::error_code& ec);
    // The same, waiting at most within; returns 0 when nothing came in time.
    std::size_t readSomeWithin(std::span<std::uint8_t> into, std::chrono::milliseconds within, std::error_code& ec);
    // The same write and read, moving the bytes through a pipe instead of this process.
    void writeFrom(SplicePipe& pipe, std::error_code& ec);
    std::size_t readInto(SplicePipe& pipe, std::size_t max, std::error_code& ec);
    // Tells the relay server that no more bytes will come; its bytes still flow in.
    void shutdownSending();
    // Whether the relay server has closed the connection, waiting up to grace for it.
    bool closedByPeerWithin(std::chrono::milliseconds grace);

    // Closes from this side; runs onDisconnected when the connection was open.
    void disconnect();
    // Closes from this side without any notification.
    void abandon();
    // Closes the descriptor; the caller makes sure that no other thread uses the
    // connection any more (its reader has ended and the caller is its writer).
    void release();

private:
    const Handlers handlers_;
    const KeepAlive keepAlive_;
    const bool noDelay_;
    enum class State { Idle, Connecting, Open, EndedByPeer, Closed };
    // With noDelay: the bytes just read are acknowledged now rather than later.
    void acknowledgeAtOnce();
    // A failed option only leaves the platform's defaults in place.
    void applyKeepAlive();
    struct Connecting;

    State close();
    void markEnded();

    asio::ip::tcp::socket socket_;
    mutable std::mutex stateLock_;
    State state_ = State::Idle;
    std::shared_ptr<Connecting> connecting_;
};

} // namespace linkvane::relay
