#include "relay/RemoteConnection.h"

#include "common/MainThread.h"
#include "relay/Log.h"
#include "relay/RemoteConnections.h"

namespace linkvane::relay {

TRemoteConnection::TRemoteConnection(TRemoteConnections& registry, TRemoteConnectionEvent onEvent)
    : registry_(registry), onEvent(std::move(onEvent))
{
}

TRemoteConnection::TRemoteConnection(TRemoteConnections& registry, int devid, TunnelKind kind, Transport transport)
    : registry_(registry), devid(devid), kind(kind), isUDP(transport == Transport::Datagram)
{
}

TRemoteConnection::~TRemoteConnection()
{
    // A relay leg's worker runs on the leg itself: it ends before the leg goes.
    if (thread) {
        thread->terminate();
        if (client)
            client->abandon();
        thread->waitFor();
    }
}

void TRemoteConnection::Connect(int devid, TunnelKind kind, const std::string& server, int serverport,
                                Transport transport, const std::string& token, int localport)
{
    this->devid = devid;
    this->kind = kind;
    this->token = token;
    serverhost = server;
    this->serverport = serverport;
    if (transport == Transport::Stream)
        openStreamTunnel(localport);
    else
        openDatagramTunnel(localport);
}

void TRemoteConnection::openStreamTunnel(int localport)
{
    IdTCPServer = std::make_unique<TcpListener>(
        kMaxLocalClients,
        TcpListener::Handlers{
            [this](const auto& AContext) { IdTCPServerConnect(AContext); },
            [this](const auto& AContext) { return IdTCPServerExecute(AContext); },
            [this](const auto& AContext) { IdTCPServerDisconnect(AContext); },
        });
    Log("Start Listening");
    IdTCPServer->listen("127.0.0.1", static_cast<std::uint16_t>(localport));
}

void TRemoteConnection::openDatagramTunnel(int localport)
{
    IdUDPServer = std::make_unique<UdpListener>(
        [this](ByteView AData, const asio::ip::udp::endpoint& sender) { IdUDPServerUDPRead(AData, sender); });
    IdUDPServer->open("127.0.0.1", static_cast<std::uint16_t>(localport), kKnxMulticastGroup);

    auto leg = makeRelayLeg(true);
    // Each frame is a whole datagram: it goes out at once, not after a delayed ACK.
    leg->client->noDelay = true;
    registry_.addConnection(leg);
    // Datagrams that come meanwhile wait in the listener's socket: the receiving thread
    // starts once the relay connect is over, and finds the leg, or none when it failed.
    try {
        leg->client->connect(serverhost, static_cast<std::uint16_t>(serverport), kRelayConnectTimeout);
    } catch (const std::system_error&) {
        IdUDPServer->startReceiving();
        throw;
    }
    UDPcon = leg;
    IdUDPServer->startReceiving();
}

asio::ip::udp::endpoint TRemoteConnection::lastUDPsender()
{
    std::lock_guard lock(lastSenderLock_);
    return lastSender_;
}

void TRemoteConnection::IdUDPServerUDPRead(ByteView AData, const asio::ip::udp::endpoint& sender)
{
    Log("lastUDPreceivedPort ", sender.port());
    // An empty datagram carries nothing: it does not change where replies go either.
    if (AData.empty())
        return;
    {
        std::lock_guard lock(lastSenderLock_);
        lastSender_ = sender;
    }
    Log("from UDP bytes to server: ", AData.size());
    if (UDPcon)
        UDPcon->writeFrame(AData);
}

void TRemoteConnection::writeFrame(ByteView datagram)
{
    encodeDatagramFrame(datagram, frameBuffer_);
    std::lock_guard lock(frameWriteLock_);
    if (relayReleased_)
        return;
    std::error_code ec;
    // The receiving thread writes: a relay that has stopped reading must not hold it.
    const bool written = client->writeIfRoom(frameBuffer_, kFrameWriteLimit, ec);
    if (ec) {
        // A datagram that cannot be written is dropped; a frame that could not be
        // finished has left the relay connection out of step, which ends it.
        Log("relay write failed: dropped ", datagram.size());
        client->abandon();
    } else if (!written) {
        Log("relay does not take datagrams: dropped ", datagram.size());
    }
}

void TRemoteConnection::returnToUdp(TRemoteConnection& leg, ByteView batch)
{
    // A frame may arrive over several reads: the leg keeps its start until the rest comes.
    leg.frames_.feed(batch, [this](ByteView payload) {
        Log("returning to UDP: ", payload.size());
        const auto destination = lastUDPsender();
        Log("returning to UDP port: ", destination.port());
        // Until a local tool has sent a datagram, a payload has nowhere to go.
        if (destination.port() != 0 && IdUDPServer)
            IdUDPServer->sendTo(payload, destination);
    });
}

std::shared_ptr<TRemoteConnection> TRemoteConnection::makeRelayLeg(bool datagram)
{
    auto leg = std::make_shared<TRemoteConnection>(registry_, devid, kind,
                                                   datagram ? Transport::Datagram : Transport::Stream);
    leg->iid = registry_.getNextNid();
    leg->onEvent = onEvent;
    leg->token = token;
    leg->client = std::make_unique<RelayClient>();
    TRemoteConnection* raw = leg.get();
    leg->client->onConnected = [raw] { raw->IdTCPClientConnected(); };
    leg->client->onDisconnected = [raw] { raw->IdTCPClientDisconnected(); };
    // Each worker serves its own leg, which it outlives never (the leg joins it first).
    leg->thread = std::make_unique<WorkerThread>(
        [endpoint = shared_from_this(), raw](WorkerThread& sender) { endpoint->onClientThreadRun(sender, *raw); });
    return leg;
}


void TRemoteConnection::fireEvent(RelayEvent event)
{
    if (onEvent)
        onEvent(*this, event);
}

void TRemoteConnection::IdTCPServerConnect(const std::shared_ptr<LocalClient>& AContext)
{
    Log("Server connect");
    auto leg = makeRelayLeg(false);
    leg->context = AContext;
    AContext->leg = leg;
    // A tunnel closed meanwhile would never retire this leg.
    if (!registry_.addConnection(leg) || retired())
        throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    leg->client->connect(serverhost, static_cast<std::uint16_t>(serverport), kRelayConnectTimeout);
}

void TRemoteConnection::IdTCPClientConnected()
{
    Log("IdTCPClientConnected");
    thread->start();
    Log("writing init to ", iid);
    client->write(ByteView(reinterpret_cast<const std::uint8_t*>(kOpeningPrefix.data()), kOpeningPrefix.size()));
    const std::string tokenBytes = openingToken(token);
    if (!tokenBytes.empty())
        client->write(ByteView(reinterpret_cast<const std::uint8_t*>(tokenBytes.data()), tokenBytes.size()));
    // A leg closed meanwhile stays silent: no event 1 after its close.
    EventStage expected = EventStage::None;
    if (!eventStage_.compare_exchange_strong(expected, EventStage::Connecting))
        return;
    // Event 2 waits for event 1 to be over, also when its handler fails.
    struct Fired {
        TRemoteConnection& leg;
        ~Fired() { leg.connectedEventFired(); }
    } fired{*this};
    fireEvent(RelayEvent::Connected);
}

void TRemoteConnection::connectedEventFired()
{
    eventStage_ = EventStage::Connected;
    mainThread().notifyWaiters();
}

bool TRemoteConnection::connectedEventCameFirst()
{
    EventStage expected = EventStage::None;
    if (eventStage_.compare_exchange_strong(expected, EventStage::Closed))
        return false;
    // Event 1 is being fired on another thread: event 2 waits for it (on the main thread
    // running hand-offs meanwhile, which event 1 may be waiting for).
    mainThread().waitUntil([this] { return eventStage_ != EventStage::Connecting; });
    return eventStage_ == EventStage::Connected;
}

bool TRemoteConnection::IdTCPServerExecute(const std::shared_ptr<LocalClient>& AContext)
{
    LocalClient& local = *AContext;
    // The client's own leg, while this side has not closed it.
    TRemoteConnection* leg = local.leg && !local.leg->retired() ? local.leg.get() : nullptr;
    if (leg && leg->state_ == State::Open && !local.holdsInput()) {
        if (!local.uploadPipe)
            local.uploadPipe = SplicePipe::create(kReadSize);
        if (local.uploadPipe) {
            // The data phase: the bytes go from socket to socket without a copy here.
            const std::size_t n = local.readInto(*local.uploadPipe, kReadSize);
            if (n == 0)
                return finishAfterLocalEnd(local);
            std::lock_guard forwarding(local.forwardLock);
            Log("bytes to server: ", n);
            leg->client->writeFrom(*local.uploadPipe);
            return true;
        }
    }
    // Until the relay has answered, bytes are held back; a full hold waits for it (or
    // for the client's close, which ends its handling).
    if (!local.waitForRoom(kReadSize))
        return false;
    local.readBuffer.resize(kReadSize);
    const std::size_t n = local.readSome(local.readBuffer);
    if (n == 0)
        return finishAfterLocalEnd(local);
    std::lock_guard forwarding(local.forwardLock);
    const ByteView received(local.readBuffer.data(), n);
    if (leg)
        forwardToRelay(*leg, local, received);
    else
        holdInput(local, received);
    return true;
}

bool TRemoteConnection::finishAfterLocalEnd(LocalClient& local)
{
    // As ssh -L and socat do: the held bytes still go out once the relay has answered,
    // then the relay sees the end of the stream while its own bytes keep flowing back.
    if (local.waitUntilForwarded() && local.leg) {
        {
            std::lock_guard forwarding(local.forwardLock);
            local.leg->client->shutdownSending();
        }
        // A relay that neither answers nor closes must not hold a client slot for ever.
        local.awaitRelayEnd(kHalfClosedLinger);
    }
    return false;
}

void TRemoteConnection::holdInput(LocalClient& local, ByteView received)
{
    std::lock_guard lock(local.inputLock);
    local.input.insert(local.input.end(), received.begin(), received.end());
}

void TRemoteConnection::forwardToRelay(TRemoteConnection& leg, LocalClient& local, ByteView received)
{
    Bytes held;
    ByteView batch = received;
    if (leg.state_ != State::Open)
        return holdInput(local, received);
    {
        std::lock_guard lock(local.inputLock);
        if (!local.input.empty()) {
            local.input.insert(local.input.end(), received.begin(), received.end());
            held.swap(local.input);
            batch = held;
            local.inputChanged.notify_all();
        }
    }
    if (batch.empty())
        return;
    Log("bytes to server: ", batch.size());
    leg.client->write(batch);
}

void TRemoteConnection::IdTCPServerDisconnect(const std::shared_ptr<LocalClient>& AContext)
{
    Log("server disconnect");
    const auto leg = std::exchange(AContext->leg, nullptr);
    if (!leg)
        return;
    if (leg->state_ == State::Open) {
        leg->advanceTo(State::RelayOver);
        leg->thread->terminate();
    }
    // The client's leg, once unlisted, belongs to this thread: its relay connection is
    // closed and it is released here. A leg retired by DisConnect leaves the list now
    // too, since nothing can reach it any more.
    if (registry_.removeConnection(leg.get()))
        leg->releaseRelay();
}

void TRemoteConnection::releaseRelay()
{
    advanceTo(State::RelayOver);
    thread->terminate();
    client->abandon();
    thread->waitFor();
    // The worker has ended and this thread was the relay's writer: nothing uses them now.
    client->release();
    releaseBuffers();
}

void TRemoteConnection::releaseBuffers()
{
    Bytes().swap(pending_);
    leftoverBegin_ = leftoverEnd_ = 0;
    frames_ = DatagramFrameReader();
    downloadPipe_.reset();
}

void TRemoteConnection::IdTCPClientDisconnected()
{
    Log("IdTCPClientDisConnected");
    if (connectedEventCameFirst())
        fireEvent(RelayEvent::Disconnected);
    advanceTo(State::RelayOver);
    thread->terminate();
    Log("finished ", iid);
    advanceTo(State::Retired);
}

void TRemoteConnection::advanceTo(State next)
{
    State current = state_;
    while (current < next && !state_.compare_exchange_weak(current, next)) {
    }
}

void TRemoteConnection::onClientThreadRun(WorkerThread& sender, TRemoteConnection& leg)
{
    const State state = leg.state_;
    if (state >= State::RelayOver) {
        // Nothing is left for this worker to serve; ending it keeps it from turning.
        sender.terminate();
        return;
    }
    if (state == State::Starting)
        runHandshake(leg);
    else
        runDataPhase(leg);
}

void TRemoteConnection::runHandshake(TRemoteConnection& leg)
{
    Bytes& buffer = leg.pending_;
    buffer.resize(kReadSize);
    std::size_t inHand = 0;
    const auto deadline = std::chrono::steady_clock::now() + registry_.relayAnswerLimit;
    try {
        while (inHand < kAnswerSize) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const std::size_t n = left.count() > 0 ? leg.client->readSomeWithin(std::span(buffer).subspan(inHand), left) : 0;
            if (n == 0)
                return answerTimedOut(leg);
            inHand += n;
        }
    } catch (const std::system_error&) {
        // The relay went away before answering: its local client would wait for ever.
        if (leg.context)
            leg.context->close();
        throw;
    }

    if (!acceptsTunnel(ByteView(buffer.data(), kAnswerSize))) {
        // Refused: close the relay connection; the notification runs once more for the
        // refusal itself, so an open connection reports it twice.
        leg.client->closedByPeerWithin(std::chrono::milliseconds(10));
        leg.client->disconnect();
        leg.IdTCPClientDisconnected();
        if (leg.context)
            leg.context->close();
        return;
    }
    leg.leftoverBegin_ = kAnswerSize;
    leg.leftoverEnd_ = inHand;
    if (leg.context) {
        LocalClient& local = *leg.context;
        std::lock_guard forwarding(local.forwardLock);
        leg.advanceTo(State::Open);
        Log("connected ", leg.iid);
        forwardToRelay(leg, local, {});
    } else {
        leg.advanceTo(State::Open);
        Log("connected ", leg.iid);
    }
}

void TRemoteConnection::answerTimedOut(TRemoteConnection& leg)
{
    // A relay that accepts the connection but does not answer would hold the local
    // client's slot for ever: the leg is closed as if the relay had refused.
    Log("no relay answer for ", leg.iid);
    leg.client->disconnect();
    if (leg.context)
        leg.context->close();
}

void TRemoteConnection::runDataPhase(TRemoteConnection& leg)
{
    try {
        if (leg.leftoverBegin_ < leg.leftoverEnd_) {
            const ByteView batch = ByteView(leg.pending_).subspan(leg.leftoverBegin_, leg.leftoverEnd_ - leg.leftoverBegin_);
            leg.leftoverBegin_ = leg.leftoverEnd_ = 0;
            deliverFromRelay(leg, batch);
            return;
        }
        if (!leg.isUDP && !leg.downloadPipe_)
            leg.downloadPipe_ = SplicePipe::create(kReadSize);
        if (!leg.isUDP && leg.downloadPipe_) {
            const std::size_t n = leg.client->readInto(*leg.downloadPipe_, kReadSize);
            Log("bytes from server: ", n);
            leg.context->deliveryStarts();
            leg.context->writeFrom(*leg.downloadPipe_);
            leg.context->deliveryEnds();
            return;
        }
        deliverFromRelay(leg, ByteView(leg.pending_.data(), leg.client->readSome(leg.pending_)));
    } catch (const std::system_error&) {
        // The relay side has ended (or the local client has): let the local client see
        // the end of the stream, and a client that has ended its own end the leg.
        if (leg.context) {
            leg.context->shutdownSending();
            leg.context->relayEnded();
        }
        throw;
    }
}

void TRemoteConnection::deliverFromRelay(TRemoteConnection& leg, ByteView batch)
{
    if (batch.empty())
        return;
    Log("bytes from server: ", batch.size());
    if (!leg.isUDP) {
        leg.context->deliveryStarts();
        leg.context->write(batch);
        leg.context->deliveryEnds();
    } else
        returnToUdp(leg, batch);
}

void TRemoteConnection::DisConnect()
{
    retire();
    // Its local clients' legs are retired before it (they were added later), so their
    // threads are ending: wait for them, so that nothing of a closed tunnel stays.
    if (IdTCPServer)
        IdTCPServer->closeAll();
}

void TRemoteConnection::retire()
{
    advanceTo(State::Retired);
    if (thread && thread->started())
        thread->terminate();
    if (client)
        client->disconnect();
    // A local client whose relay leg is closed gets nothing more: close it, rather than
    // leave it connected and unserved.
    if (context)
        context->close();
    // The datagram leg's relay is written on this thread: once its worker has ended,
    // nothing uses them any more. A stream leg is released by its local client's thread.
    if (isUDP && thread) {
        thread->waitFor();
        std::lock_guard lock(frameWriteLock_);
        relayReleased_ = true;
        client->release();
        releaseBuffers();
    }
    if (IdUDPServer)
        IdUDPServer->deactivate();
    if (IdTCPServer) {
        mainThread().sleepFor(kClosePause);
        IdTCPServer->stopListening();
    }
}

void TRemoteConnection::Destroy()
{
    // A connection retired earlier has paused then; the registry may keep many of them,
    // and closing the window must not take a pause for each. The registry waits for the
    // local clients' threads once every leg is closed: until then one of them may be
    // blocked writing to its relay.
    if (!retired()) {
        retire();
        mainThread().sleepFor(kClosePause);
    }
    UDPcon.reset();
    if (thread)
        thread->terminate();
    if (client)
        client->abandon();
    if (thread)
        thread->waitFor();
    // Its local clients stay connected until the registry has closed every relay leg:
    // closed earlier, a client's end would reach its relay, which could end the leg
    // before it reports its close.
    if (IdTCPServer)
        IdTCPServer->stopListening();
}

void TRemoteConnection::closeLocalClients()
{
    if (IdTCPServer)
        IdTCPServer->closeAll();
}

std::uint16_t TRemoteConnection::datagramPort() const
{
    return IdUDPServer ? IdUDPServer->port() : 0;
}

} // namespace linkvane::relay
