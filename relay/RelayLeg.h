#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "relay/LocalClient.h"
#include "relay/RelayClient.h"
#include "relay/RelayLimits.h"
#include "relay/RelayProtocol.h"
#include "relay/TunnelTypes.h"
#include "relay/WorkerThread.h"

namespace linkvane::relay {

class RelayLeg;

// A relay event; Sender is the relay leg it happened to.
using TRemoteConnectionEvent = std::function<void(RelayLeg& Sender, RelayEvent event)>;

// One relay connection of a tunnel with the worker that reads from it: a stream leg
// serves one local client, the datagram leg every local KNX tool of its tunnel. The worker
// is bound to its own leg, which joins it before it goes.
class RelayLeg {
public:
    static constexpr std::size_t kReadSize = 409600;
    static constexpr auto kRelayConnectTimeout = std::chrono::milliseconds(2000);
    static constexpr auto kClosePause = std::chrono::milliseconds(100);
    // How long a frame whose write has begun may take to reach the relay's socket.
    static constexpr auto kFrameWriteLimit = std::chrono::milliseconds(250);

    // Which tunnel a leg belongs to, and its own number.
    struct Identity {
        int devid = 0;
        TunnelKind kind = TunnelKind::Knx;
        Transport transport = Transport::Stream;
        std::uint32_t number = 0;
    };
    struct Settings {
        std::string token;
        RelayLimits limits;
        TRemoteConnectionEvent onEvent;
    };
    // Where a datagram leg's payloads from the relay go.
    using DatagramSink = std::function<void(ByteView payload)>;

    // A stream leg that serves local.
    RelayLeg(Identity identity, Settings settings, std::shared_ptr<LocalClient> local);
    // The datagram leg, which hands each payload from the relay to sink.
    RelayLeg(Identity identity, Settings settings, DatagramSink sink);
    ~RelayLeg();

    RelayLeg(const RelayLeg&) = delete;
    RelayLeg& operator=(const RelayLeg&) = delete;

    // Connects to the relay and writes the opening; returns the error when it cannot.
    [[nodiscard]] std::error_code connect(const std::string& host, std::uint16_t port);
    // Closed by this side: the worker ends, the relay connection and the local client close;
    // the datagram leg's relay is released at once.
    void retire();
    // Closes and releases everything the leg owns (the registry's destruction).
    void destroy();

    int device() const { return identity_.devid; }
    TunnelKind tunnelKind() const { return identity_.kind; }
    Transport transport() const { return identity_.transport; }
    std::uint32_t number() const { return identity_.number; }
    // Retired by this side (or closed by its relay-disconnected handling).
    bool retired() const { return state_ == State::Retired; }
    // The relay has accepted the tunnel and neither side has ended it.
    bool open() const { return state_ == State::Open; }
    // Why the leg was lost; read it in the handler of its Lost event.
    const RelayFailure& failure() const { return failure_; }

    // A stream leg's operations, on its local client's thread.
    // Forwards the held and the newly received bytes once the relay has accepted the tunnel.
    // Each sets ec when the relay connection has failed.
    void forwardToRelay(LocalClient& local, ByteView received, std::error_code& ec);
    void writeToRelay(SplicePipe& pipe, std::error_code& ec);
    void shutdownRelaySending();
    // The local client has gone: the worker ends.
    void localClientGone();
    // Closes the relay connection of a leg whose local client has gone, silently, and
    // releases its worker and buffers.
    void releaseRelay();

    // The datagram leg's relay: one frame for one local datagram, or the datagram dropped;
    // on the listener's receiving thread.
    void writeFrame(ByteView datagram);

private:
    // Where a leg stands, only ever forward: Starting (connecting, then awaiting the
    // relay's answer), Open (the relay accepted: bytes flow), RelayOver (its local client
    // has gone, or its relay is closed) and Retired (closed by this side).
    enum class State { Starting, Open, RelayOver, Retired };
    void advanceTo(State next);

    RelayLeg(Identity identity, Settings settings);
    // The relay client's notifications; the opening's write error fails the connect.
    std::error_code onRelayConnected();
    void onRelayDisconnected();
    // One call of the worker.
    void run(WorkerThread& worker);
    void runHandshake();
    void answerTimedOut();
    void runDataPhase();
    // The relay connection or the local client has failed or ended: so does the worker.
    void relaySideEnded(std::error_code how);
    // The relay connection failed while this side still wanted it: reported once, as Lost.
    void lost(RelayFailure failure);
    // The datagram leg's frame write error, if one ended the relay connection, or else
    // readError.
    std::error_code frameWriteErrorOr(std::error_code readError);
    void deliverFromRelay(ByteView batch, std::error_code& ec);
    void releaseBuffers();

    void fireEvent(RelayEvent event);
    // Event 1 of a leg always comes before its event 2, and neither comes once the leg
    // has been closed before its event 1: the stage of its events, set once each way.
    enum class EventStage { None, Connecting, Connected, Closed };
    void connectedEventFired();
    // Whether event 2 may be fired: event 1 has been (waits while it is being fired).
    bool connectedEventCameFirst();

    const Identity identity_;
    const Settings settings_;
    std::atomic<State> state_{State::Starting};
    std::atomic<EventStage> eventStage_{EventStage::None};
    std::atomic<bool> lostReported_{false};
    RelayFailure failure_;
    std::shared_ptr<LocalClient> local_;
    DatagramSink datagramSink_;
    std::unique_ptr<RelayClient> client_;

    // A leg's read buffer; bytes that followed the relay answer in it wait between
    // leftoverBegin_ and leftoverEnd_ for the first call of the data phase.
    Bytes pending_;
    std::size_t leftoverBegin_ = 0;
    std::size_t leftoverEnd_ = 0;
    // The datagram leg's frames from the relay, read after read.
    DatagramFrameReader frames_;
    // A stream leg's pipe from the relay to its local client, once bytes flow.
    std::unique_ptr<SplicePipe> downloadPipe_;

    // The datagram leg's frame, and the guard that keeps its relay from being released
    // while the listener's receiving thread writes to it.
    Bytes frameBuffer_;
    std::mutex frameWriteLock_;
    bool relayReleased_ = false;
    // Why a frame could not be written; the worker reports it when its read then ends.
    std::error_code frameWriteError_;

    // Last: it is the first to go, and joins the worker that uses everything above.
    std::unique_ptr<WorkerThread> worker_;
};

} // namespace linkvane::relay
