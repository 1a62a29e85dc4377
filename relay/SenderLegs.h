#pragma once

#include <asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/ServedThread.h"
#include "relay/RelayLeg.h"

namespace linkvane::relay {

// The later local senders of a datagram tunnel (every one but the tunnel's own), each with
// a relay leg of its own. The receiving thread only writes frames to legs that are up and
// never waits on a connect: a leg is connected, closed and reaped by a keeper thread of
// its own, which runs only while a later sender is listed, so that a relay that cannot be
// reached for one tool never holds up another, and an idle tunnel costs nothing.
//
// | a sender's stage | its datagrams                     | next                                          |
// |------------------|-----------------------------------|-----------------------------------------------|
// | Connecting       | queued (kQueuedDatagrams), then written in order | Up, or BackingOff when the connect fails |
// | Up               | written at once                   | BackingOff when its leg ends                  |
// | BackingOff       | dropped                           | Connecting at its first datagram after the pause |
//
// A sender without a datagram for the idle limit goes, whatever its stage; its leg closes.
class SenderLegs {
public:
    static constexpr std::size_t kQueuedDatagrams = 8;
    // The pause after a failed attempt doubles from the first to the longest; a leg that
    // the relay had accepted starts again from the first.
    static constexpr auto kFirstBackOff = std::chrono::milliseconds(1000);
    static constexpr auto kLongestBackOff = std::chrono::milliseconds(30000);

    // Makes a sender's leg (unconnected), under the table's lock: it must not wait.
    using MakeLeg = std::function<std::shared_ptr<RelayLeg>(const asio::ip::udp::endpoint& sender)>;
    using ConnectLeg = std::function<std::error_code(RelayLeg& leg)>;

    SenderLegs(std::size_t places, std::chrono::milliseconds idleLimit, MakeLeg makeLeg, ConnectLeg connectLeg);
    // Closes every leg, as close() does.
    ~SenderLegs();

    SenderLegs(const SenderLegs&) = delete;
    SenderLegs& operator=(const SenderLegs&) = delete;

    // One datagram of sender, on the receiving thread: written, queued or dropped.
    void forward(ByteView datagram, const asio::ip::udp::endpoint& sender);
    // Whether sender is listed, in whatever stage.
    bool knows(const asio::ip::udp::endpoint& sender);
    // The sender's socket is gone (or another has its address): it leaves the table at
    // once and its leg closes, so that nothing of the relay's reaches whoever binds the
    // address next. Any thread but the keeper.
    void forget(const asio::ip::udp::endpoint& sender);
    // A leg's relay connection has ended (its Lost event, on its worker): the leg goes at
    // once and its sender backs off. accepted: the relay had accepted the leg.
    void legEnded(const RelayLeg& leg, bool accepted);
    // Closes every leg and waits for the keeper; lists nothing more. Any thread but the
    // keeper and the legs' workers.
    void close();
    // The legs listed (connecting or up).
    std::size_t legCount();

private:
    using Clock = std::chrono::steady_clock;
    enum class Stage { Connecting, Up, BackingOff };
    struct Sender {
        asio::ip::udp::endpoint endpoint;
        Stage stage = Stage::Connecting;
        // While Connecting: none until the keeper takes it up.
        std::shared_ptr<RelayLeg> leg;
        std::vector<Bytes> queued;
        Clock::time_point lastDatagram;
        Clock::time_point retryAt;
        unsigned failures = 0;
    };

    // Under the lock.
    Sender* find(const asio::ip::udp::endpoint& sender);
    void backOff(Sender& sender, Clock::time_point now);
    // Under the lock; ended takes the keeper that has finished, for a join after it.
    void startKeeper(std::unique_ptr<ServedThread>& ended);
    // The keeper's loop and its steps, each entered and left under the lock.
    void keep();
    bool closeRetired(std::unique_lock<std::mutex>& lock);
    void reapIdle(Clock::time_point now);
    bool connectNext(std::unique_lock<std::mutex>& lock);
    void flushQueued(std::unique_lock<std::mutex>& lock, const asio::ip::udp::endpoint& endpoint,
                     const std::shared_ptr<RelayLeg>& leg);

    const std::size_t places_;
    const std::chrono::milliseconds idleLimit_;
    const MakeLeg makeLeg_;
    const ConnectLeg connectLeg_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Sender> senders_;
    // Legs that have left the table, for the keeper to close.
    std::vector<std::shared_ptr<RelayLeg>> retired_;
    bool closing_ = false;
    bool keeperRunning_ = false;
    std::unique_ptr<ServedThread> keeper_;
};

} // namespace linkvane::relay
