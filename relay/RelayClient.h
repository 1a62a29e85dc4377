#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "relay/KeepAlive.h"
#include "relay/RelayProtocol.h"
#include "relay/SplicePipe.h"

namespace linkvane::relay {

// The TCP client of one relay connection. The connect is bounded by a time-out and
// can be cancelled; once connected, one thread writes and another reads, and any
// thread may close it (which wakes both).
class RelayClient {
public:
    // Runs inside connect(), on the connecting thread, once the connection is up; an error
    // it returns is the connect's.
    using OnConnected = std::function<std::error_code()>;
    // With noDelay, each write goes at once (no Nagle delay) and each read is acknowledged
    // at once, so that a relay that delays its small writes until they are acknowledged
    // sends the next one without waiting. keepAlive is set on the connection once it is up.
    // A positive unsentLimit bounds the bytes the socket holds unsent (where the platform
    // can), so that writeIfRoom finds no room early.
    RelayClient(OnConnected onConnected, KeepAlive keepAlive, bool noDelay = false, int unsentLimit = 0);
    ~RelayClient();

    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Resolves host (IPv4 and IPv6), tries each address, and connects within timeout. Returns the error when the
    // time-out strikes, the connect fails or shutdown() cancels it.
    [[nodiscard]] std::error_code connect(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds timeout);

    // Up, and closed by neither side as far as this side has seen.
    bool connected() const;

    // Writes all bytes in one write; sets ec on failure.
    void write(ByteView bytes, std::error_code& ec);
    // Writes all bytes unless the relay takes none of them at once (it has stopped
    // reading and the socket's buffer is full, or the path has stalled: see pathStalled):
    // then returns false, having written nothing. A write that has begun is finished
    // within finishWithin, or it fails with ec set (and returns false). Never waits
    // longer than that.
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

    // Ends the connection from this side, from any thread, any number of times: cancels a
    // connect under way and wakes a reader and a writer blocked on it. Returns whether
    // this call ended an open connection (up, and not ended by the relay server).
    bool shutdown();
    // Closes the descriptor, once no other thread can use the connection (its reader has
    // been joined and the caller is its writer).
    void close();

private:
    const OnConnected onConnected_;
    const KeepAlive keepAlive_;
    const bool noDelay_;
    const int unsentLimit_;
    void limitUnsent(std::error_code& ec);
    enum class State { Idle, Connecting, Open, EndedByPeer, Closed };
    // With noDelay: the bytes just read are acknowledged now rather than later.
    void acknowledgeAtOnce();
    struct Connecting;

    void markEnded();

    asio::ip::tcp::socket socket_;
    mutable std::mutex stateLock_;
    State state_ = State::Idle;
    std::shared_ptr<Connecting> connecting_;
};

} // namespace linkvane::relay
