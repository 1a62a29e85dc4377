#include "relay/RelayLeg.h"

#include <asio/error.hpp>

#include "common/MainThread.h"
#include "relay/Log.h"

namespace linkvane::relay {

namespace {

// A datagram goes now or not at all: the datagram leg's socket keeps only a few unsent.
int unsentLimitFor(Transport transport, const RelayLimits& limits)
{
    return transport == Transport::Datagram ? limits.datagramUnsent : 0;
}

} // namespace

RelayLeg::RelayLeg(Identity identity, Settings settings)
    : identity_(identity),
      settings_(std::move(settings)),
      // Each frame of the datagram leg is a whole datagram, and a stream leg carries a KNX
      // tool's telegrams or a browser's requests: each write goes out at once, not after a
      // delayed ACK.
      client_(std::make_unique<RelayClient>([this] { return onRelayConnected(); }, settings_.limits.keepAlive, true,
                                            unsentLimitFor(identity.transport, settings_.limits))),
      worker_(std::make_unique<WorkerThread>([this](WorkerThread& worker) { run(worker); }))
{
}

RelayLeg::RelayLeg(Identity identity, Settings settings, std::shared_ptr<LocalClient> local)
    : RelayLeg(identity, std::move(settings))
{
    local_ = std::move(local);
}

RelayLeg::RelayLeg(Identity identity, Settings settings, DatagramSink sink) : RelayLeg(identity, std::move(settings))
{
    datagramSink_ = std::move(sink);
}

RelayLeg::~RelayLeg()
{
    // Whatever its worker sees now is this side's doing, not a loss.
    advanceTo(State::RelayOver);
    endWorker();
}

std::error_code RelayLeg::connect(const std::string& host, std::uint16_t port)
{
    const std::error_code ec = client_->connect(host, port, kRelayConnectTimeout);
    // A stream leg connects for a local client while its tunnel is shown open; the
    // datagram leg's connect failure is the tunnel's open failure, which its caller reports.
    if (ec && local_)
        lost({RelayFailure::Cause::Unreachable, ec});
    return ec;
}

void RelayLeg::lost(RelayFailure failure)
{
    if (state_ >= State::RelayOver || lostReported_.exchange(true))
        return;
    // Asked once this leg counts as lost: of two legs lost at once, one sees the other's loss.
    failure.lastLiveLeg = !settings_.anotherLegLive || !settings_.anotherLegLive(*this);
    failure_ = failure;
    fireEvent(RelayEvent::Lost);
}

bool RelayLeg::live() const
{
    const State state = state_;
    return (state == State::Starting || state == State::Open) && !lostReported_ && !relayEnded_;
}

void RelayLeg::fireEvent(RelayEvent event)
{
    if (settings_.onEvent)
        settings_.onEvent(*this, event);
}

std::error_code RelayLeg::onRelayConnected()
{
    Log("IdTCPClientConnected");
    if (!worker_->start())
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    Log("writing init to ", number());
    std::error_code ec;
    client_->write(ByteView(reinterpret_cast<const std::uint8_t*>(kOpeningPrefix.data()), kOpeningPrefix.size()), ec);
    const std::string tokenBytes = openingToken(settings_.token);
    if (!ec && !tokenBytes.empty())
        client_->write(ByteView(reinterpret_cast<const std::uint8_t*>(tokenBytes.data()), tokenBytes.size()), ec);
    // The relay connect fails as a whole when its opening cannot be written.
    if (ec)
        return ec;
    // A leg closed meanwhile stays silent: no event 1 after its close.
    EventStage expected = EventStage::None;
    if (!eventStage_.compare_exchange_strong(expected, EventStage::Connecting))
        return {};
    // Event 2 waits for event 1 to be over, also when its handler fails.
    struct Fired {
        RelayLeg& leg;
        ~Fired() { leg.connectedEventFired(); }
    } fired{*this};
    fireEvent(RelayEvent::Connected);
    return {};
}

void RelayLeg::connectedEventFired()
{
    eventStage_ = EventStage::Connected;
    mainThread().notifyWaiters();
}

bool RelayLeg::connectedEventCameFirst()
{
    EventStage expected = EventStage::None;
    if (eventStage_.compare_exchange_strong(expected, EventStage::Closed))
        return false;
    // Event 1 is being fired on another thread: event 2 waits for it (on the main thread
    // running hand-offs meanwhile, which event 1 may be waiting for).
    mainThread().serveUntil([this] { return eventStage_ != EventStage::Connecting; });
    return eventStage_ == EventStage::Connected;
}

void RelayLeg::disconnectRelay()
{
    if (client_->shutdown())
        relayDisconnected();
}

void RelayLeg::relayDisconnected()
{
    Log("IdTCPClientDisConnected");
    if (connectedEventCameFirst())
        fireEvent(RelayEvent::Disconnected);
    advanceTo(State::RelayOver);
    worker_->terminate();
    Log("finished ", number());
    advanceTo(State::Retired);
}

void RelayLeg::advanceTo(State next)
{
    State current = state_;
    while (current < next && !state_.compare_exchange_weak(current, next)) {
    }
}

void RelayLeg::forwardToRelay(LocalClient& local, ByteView received, std::error_code& ec)
{
    ec.clear();
    if (state_ != State::Open)
        return local.holdInput(received);
    const Bytes held = local.takeHeldWith(received);
    const ByteView batch = held.empty() ? received : ByteView(held);
    if (batch.empty())
        return;
    Log("bytes to server: ", batch.size());
    client_->write(batch, ec);
}

void RelayLeg::writeToRelay(SplicePipe& pipe, std::error_code& ec)
{
    client_->writeFrom(pipe, ec);
}

void RelayLeg::shutdownRelaySending()
{
    client_->shutdownSending();
}

void RelayLeg::releaseBuffers()
{
    Bytes().swap(pending_);
    leftoverBegin_ = leftoverEnd_ = 0;
    frames_ = DatagramFrameReader();
    downloadPipe_.reset();
}

void RelayLeg::writeFrame(ByteView datagram)
{
    encodeDatagramFrame(datagram, frameBuffer_);
    std::lock_guard lock(frameWriteLock_);
    if (relayReleased_)
        return;
    std::error_code ec;
    // The receiving thread writes: a relay that has stopped reading must not hold it.
    const bool written = client_->writeIfRoom(frameBuffer_, kFrameWriteLimit, ec);
    if (ec) {
        // A datagram that cannot be written is dropped; a frame that could not be
        // finished has left the relay connection out of step, which ends it.
        Log("relay write failed: dropped ", datagram.size());
        frameWriteError_ = ec;
        client_->shutdown();
    } else if (!written) {
        Log("relay does not take datagrams: dropped ", datagram.size());
    }
}

void RelayLeg::run(WorkerThread& worker)
{
    const State state = state_;
    if (state >= State::RelayOver) {
        // Nothing is left for this worker to serve; ending it keeps it from turning.
        worker.terminate();
        return;
    }
    if (state == State::Starting)
        runHandshake();
    else
        runDataPhase();
}

void RelayLeg::runHandshake()
{
    Bytes& buffer = pending_;
    buffer.resize(kReadSize);
    std::size_t inHand = 0;
    const auto deadline = std::chrono::steady_clock::now() + settings_.limits.answer;
    while (inHand < kAnswerSize) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::error_code ec;
        const std::size_t n =
            left.count() > 0 ? client_->readSomeWithin(std::span(buffer).subspan(inHand), left, ec) : 0;
        // A relay that goes away before answering, or accepts the connection but does
        // not answer, would hold the local client's slot for ever.
        if (ec)
            return close(CloseReason::RelayEnded, ec);
        if (n == 0)
            return close(CloseReason::NoAnswer);
        inHand += n;
    }

    if (!acceptsTunnel(ByteView(buffer.data(), kAnswerSize)))
        return close(CloseReason::Refused);
    leftoverBegin_ = kAnswerSize;
    leftoverEnd_ = inHand;
    if (local_) {
        const auto forwarding = local_->forwarding();
        advanceTo(State::Open);
        Log("connected ", number());
        std::error_code ec;
        forwardToRelay(*local_, {}, ec);
        // A relay that answers and then goes: the client gets its end at once.
        if (ec)
            close(CloseReason::RelayEnded, ec);
    } else {
        advanceTo(State::Open);
        Log("connected ", number());
    }
}

void RelayLeg::runDataPhase()
{
    const bool stream = identity_.transport == Transport::Stream;
    std::error_code ec;
    if (leftoverBegin_ < leftoverEnd_) {
        const ByteView batch = ByteView(pending_).subspan(leftoverBegin_, leftoverEnd_ - leftoverBegin_);
        leftoverBegin_ = leftoverEnd_ = 0;
        deliverFromRelay(batch, ec);
    } else {
        if (stream && !downloadPipe_)
            downloadPipe_ = SplicePipe::create(kReadSize);
        if (stream && downloadPipe_) {
            const std::size_t n = client_->readInto(*downloadPipe_, kReadSize, ec);
            if (!ec) {
                Log("bytes from server: ", n);
                local_->deliveryStarts();
                local_->writeFrom(*downloadPipe_, ec);
                local_->deliveryEnds();
            }
        } else {
            const std::size_t n = client_->readSome(pending_, ec);
            if (!ec)
                deliverFromRelay(ByteView(pending_.data(), n), ec);
        }
    }
    if (ec)
        close(CloseReason::RelayEnded, ec);
}

std::error_code RelayLeg::frameWriteErrorOr(std::error_code readError)
{
    std::lock_guard lock(frameWriteLock_);
    return frameWriteError_ ? frameWriteError_ : readError;
}

void RelayLeg::deliverFromRelay(ByteView batch, std::error_code& ec)
{
    if (batch.empty())
        return;
    Log("bytes from server: ", batch.size());
    if (identity_.transport == Transport::Stream) {
        local_->deliveryStarts();
        local_->write(batch, ec);
        local_->deliveryEnds();
        return;
    }
    // A frame may arrive over several reads: the leg keeps its start until the rest comes.
    frames_.feed(batch, [this](ByteView payload) { datagramSink_(payload); });
}

void RelayLeg::close(CloseReason reason, std::error_code how)
{
    switch (reason) {
    case CloseReason::ClosedHere:
        return closeHere();
    case CloseReason::Destroyed:
        // A leg retired earlier has paused then; closing the window must not take a pause
        // for each of many.
        if (!retired()) {
            closeHere();
            mainThread().serveFor(kClosePause);
        }
        return endWorker();
    case CloseReason::LocalClientGone:
        if (state_ == State::Open) {
            advanceTo(State::RelayOver);
            worker_->terminate();
        }
        return;
    case CloseReason::RelayEnded:
        relayEnded_ = true;
        if (state_ == State::Starting)
            lost({RelayFailure::Cause::Ended, how});
        else if (!local_)
            lost({RelayFailure::Cause::Ended, frameWriteErrorOr(how)});
        endLocalClient(how);
        return worker_->terminate();
    case CloseReason::Refused:
        lost({RelayFailure::Cause::Refused, {}});
        // The notification runs once more for the refusal itself, so a connection the relay
        // keeps open reports it twice.
        client_->closedByPeerWithin(std::chrono::milliseconds(10));
        disconnectRelay();
        relayDisconnected();
        return closeLocalClient();
    case CloseReason::NoAnswer:
        lost({RelayFailure::Cause::NoAnswer, {}});
        Log("no relay answer for ", number());
        disconnectRelay();
        return closeLocalClient();
    }
}

void RelayLeg::closeHere()
{
    advanceTo(State::Retired);
    if (worker_->started())
        worker_->terminate();
    disconnectRelay();
    // A local client whose relay leg is closed gets nothing more: close it, rather than
    // leave it connected and unserved.
    closeLocalClient();
    // The datagram leg's relay is written by the thread that closes it or under the frame
    // lock: once its worker has ended, nothing uses them any more. A stream leg's relay is
    // written by its local client's thread, and closed when the leg goes.
    if (identity_.transport == Transport::Datagram) {
        worker_->waitFor();
        std::lock_guard lock(frameWriteLock_);
        relayReleased_ = true;
        client_->close();
        releaseBuffers();
    }
}

void RelayLeg::endLocalClient(std::error_code how)
{
    // The relay has ended its stream: let the local client see the end of it, and a client
    // that has ended its own end the leg. A connection that failed carries nothing more
    // either way: the client is closed.
    if (local_ && how == asio::error::eof && state_ != State::Starting) {
        local_->shutdownSending();
        local_->relayEnded();
    } else {
        closeLocalClient();
    }
}

void RelayLeg::closeLocalClient()
{
    if (local_)
        local_->close();
}

void RelayLeg::endWorker()
{
    worker_->terminate();
    client_->shutdown();
    worker_->waitFor();
}

} // namespace linkvane::relay
