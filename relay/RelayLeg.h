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
        LegRole role = LegRole::Client;
    };
    struct Settings {
        std::string token;
        RelayLimits limits;
        TRemoteConnectionEvent onEvent;
        // Whether another leg of the same tunnel is live (see live()); asked when this leg
        // is lost, for its RelayFailure::lastLiveLeg.
        std::function<bool(const RelayLeg&)> anotherLegLive;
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

    // How a leg ends. The first three come from outside the leg, the others from its worker:
    //
    // | reason          | state     | Lost     | relay connection               | local client      | worker                     |
    // |-----------------|-----------|----------|--------------------------------|-------------------|----------------------------|
    // | ClosedHere      | Retired   | -        | shut down, Disconnected (1)    | closed            | stops (2)                  |
    // | Destroyed       | Retired   | -        | as ClosedHere, once; a pause   | closed            | joined                     |
    // | LocalClientGone | RelayOver | -        | left to the leg's destruction  | gone              | stops, if bytes flowed     |
    // | RelayEnded      | -         | Ended(3) | ended by the relay or failed   | end of stream (4) | stops                      |
    // | Refused         | Retired   | Refused  | shut down, Disconnected (1) and once more | closed | stops                      |
    // | NoAnswer        | Retired   | NoAnswer | shut down, Disconnected (1)    | closed            | stops                      |
    //
    // (1) when the connection was open and the leg's Connected event came first.
    // (2) the datagram leg's worker is joined and its relay connection closed at once: the
    //     thread that closes it is the one that writes frames, or waits for it.
    // (3) before the relay's answer, and on the datagram leg; a stream leg whose relay ends
    //     once bytes flow is an ordinary end of a browser's connection.
    // (4) when the relay ended its stream cleanly once bytes flowed; otherwise closed.
    //
    // Every row may be met more than once and from any thread but the worker's own for the
    // first three: what is done already is not done again, and Lost comes at most once and
    // never after this side has closed the leg. The leg's destruction joins its worker and
    // closes its relay connection; a stream leg goes when its local client's thread lets go.
    enum class CloseReason { ClosedHere, Destroyed, LocalClientGone, RelayEnded, Refused, NoAnswer };

    // Connects to the relay and writes the opening; returns the error when it cannot.
    [[nodiscard]] std::error_code connect(const std::string& host, std::uint16_t port);
    // how is the error that ended the relay connection, for RelayEnded.
    void close(CloseReason reason, std::error_code how = {});

    int device() const { return identity_.devid; }
    TunnelKind tunnelKind() const { return identity_.kind; }
    Transport transport() const { return identity_.transport; }
    std::uint32_t number() const { return identity_.number; }
    LegRole role() const { return identity_.role; }
    // Closed by this side, refused, or not answered.
    bool retired() const { return state_ == State::Retired; }
    // The relay has accepted the tunnel and neither side has ended it.
    bool open() const { return state_ == State::Open; }
    // Still starting or carrying traffic: neither lost nor closed, and neither its relay
    // nor its local client has ended it.
    bool live() const;
    // Why the leg was lost; read it in the handler of its Lost event.
    const RelayFailure& failure() const { return failure_; }

    // A stream leg's operations, on its local client's thread.
    // Forwards the held and the newly received bytes once the relay has accepted the tunnel.
    // Each sets ec when the relay connection has failed.
    void forwardToRelay(LocalClient& local, ByteView received, std::error_code& ec);
    void writeToRelay(SplicePipe& pipe, std::error_code& ec);
    void shutdownRelaySending();

    // The datagram leg's relay: one frame for one local datagram, or the datagram dropped;
    // on the listener's receiving thread.
    void writeFrame(ByteView datagram);

private:
    // Where a leg stands, only ever forward:
    //
    // | state     | meaning                                           | entered by                          |
    // |-----------|---------------------------------------------------|-------------------------------------|
    // | Starting  | connecting, then awaiting the relay's answer      | construction                        |
    // | Open      | the relay accepted: bytes flow                    | the worker, on the accepting answer |
    // | RelayOver | its local client has gone, or the leg is going    | LocalClientGone, destruction        |
    // | Retired   | closed by this side, refused or not answered      | ClosedHere, Destroyed, Refused, NoAnswer |
    enum class State { Starting, Open, RelayOver, Retired };
    void advanceTo(State next);

    RelayLeg(Identity identity, Settings settings);
    // The relay client's notification; the opening's write error fails the connect.
    std::error_code onRelayConnected();
    // One call of the worker.
    void run(WorkerThread& worker);
    void runHandshake();
    void runDataPhase();
    void closeHere();
    // Shuts the relay connection down from this side; reports it when it was open.
    void disconnectRelay();
    void relayDisconnected();
    // The local client learns how its relay ended: the end of its stream, or a close.
    void endLocalClient(std::error_code how);
    void closeLocalClient();
    // Tells the worker to stop, wakes it and waits for it.
    void endWorker();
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
    // The relay ended the connection, or it failed, once bytes flowed.
    std::atomic<bool> relayEnded_{false};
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
