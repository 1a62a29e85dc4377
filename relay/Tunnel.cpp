#include "relay/Tunnel.h"

#include <algorithm>

#include "common/MainThread.h"
#include "relay/Log.h"
#include "relay/RemoteConnections.h"

namespace linkvane::relay {

Tunnel::Tunnel(TRemoteConnections& registry, Identity identity, Relay relay, TRemoteConnectionEvent onEvent)
    : registry_(registry), identity_(identity), relay_(std::move(relay)), onEvent_(std::move(onEvent))
{
}

Tunnel::~Tunnel()
{
    // The listener's receiving thread writes to the datagram leg, whose worker sends from
    // the listener: the thread ends first, then the worker; local clients' threads last.
    if (udpListener_)
        udpListener_->deactivate();
    if (activity_)
        activity_->stop();
    datagramLeg_.reset();
    // Closed before it goes: a later leg's worker reaches it until then.
    retireSenderLegs();
    senderLegs_.reset();
    if (tcpListener_)
        tcpListener_->closeAll();
}

RelayLeg::Identity Tunnel::legIdentity(LegRole role)
{
    return {identity_.devid, identity_.kind, identity_.transport, registry_.getNextNid(), role};
}

RelayLeg::Settings Tunnel::legSettings() const
{
    return {relay_.token, registry_.limits(), onEvent_, {}};
}

std::error_code Tunnel::open(int localport, PortHold* held)
{
    if (identity_.transport == Transport::Stream)
        return openStream(localport, held);
    return openDatagram(localport, held);
}

std::error_code Tunnel::openStream(int localport, PortHold* held)
{
    const TcpListener::Limits limits{kMaxLocalClients, registry_.limits().silentClient};
    TcpListener::Handlers handlers{
        [this](const auto& local) { return onClientConnect(local); },
        [this](const auto& local) { return onClientExecute(local); },
        [this](const auto& local) { onClientDisconnect(local); },
        [this](const auto& local, const auto& peer) { return registry_.admission().admitsStreamPeer(local, peer); },
    };
    Log("Start Listening");
    if (held)
        tcpListener_ = held->takeStream();
    if (tcpListener_) {
        tcpListener_->serveFrom(limits, std::move(handlers));
        return {};
    }
    tcpListener_ = std::make_unique<TcpListener>(limits, std::move(handlers));
    return tcpListener_->listen("127.0.0.1", static_cast<std::uint16_t>(localport));
}

std::error_code Tunnel::openDatagram(int localport, PortHold* held)
{
    activity_ = std::make_unique<DatagramActivity>([this] { localToolsChanged(); }, kMaxDatagramSenders);
    // The first sender holds one of the places.
    senderLegs_ = std::make_unique<SenderLegs>(
        kMaxDatagramSenders - 1, registry_.limits().datagramSenderIdle,
        [this](const asio::ip::udp::endpoint& sender) { return makeSenderLeg(sender); },
        [this](RelayLeg& leg) { return leg.connect(relay_.host, static_cast<std::uint16_t>(relay_.port)); });
    UdpListener::ReadHandler onRead = [this](ByteView datagram, const asio::ip::udp::endpoint& sender) {
        onDatagram(datagram, sender);
    };
    if (held)
        udpListener_ = held->takeDatagram();
    if (udpListener_) {
        // What waited while the tunnel was down is stale: a KNX tool repeats what matters.
        udpListener_->dropWaiting();
        udpListener_->setReadHandler(std::move(onRead));
    } else {
        udpListener_ = std::make_unique<UdpListener>(std::move(onRead));
        if (const std::error_code ec =
                udpListener_->open("127.0.0.1", static_cast<std::uint16_t>(localport), kKnxMulticastGroup))
            return ec;
    }
    senderSockets_ =
        std::make_unique<SenderSockets>(registry_.admission(), udpListener_->port(), registry_.limits().senderRecheck);

    datagramLeg_ = std::make_unique<RelayLeg>(legIdentity(LegRole::Tunnel), legSettings(),
                                              [this](ByteView payload) { returnToUdp(payload, firstSender()); });
    // Datagrams that come meanwhile wait in the listener's socket: the receiving thread
    // starts once the relay connect is over, and drops them when it failed.
    std::error_code ec = datagramLeg_->connect(relay_.host, static_cast<std::uint16_t>(relay_.port));
    relayReached_ = !ec;
    if (!udpListener_->startReceiving() && !ec)
        ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    return ec;
}

asio::ip::udp::endpoint Tunnel::firstSender()
{
    std::lock_guard lock(firstSenderLock_);
    return firstSender_;
}

bool Tunnel::isFirstSender(const asio::ip::udp::endpoint& sender)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(firstSenderLock_);
    // The tunnel's own leg outlives its first tool: a tool that has gone quiet leaves it to
    // the next new one, rather than hold it for a sender long gone.
    const bool firstGoneQuiet = now - firstSenderLast_ >= registry_.limits().datagramSenderIdle;
    if (firstSender_.port() == 0 || (firstSender_ != sender && firstGoneQuiet && !senderLegs_->knows(sender))) {
        if (firstSender_.port() != 0)
            Log("the tunnel's own leg goes to UDP sender ", sender.port());
        firstSender_ = sender;
    }
    if (firstSender_ != sender)
        return false;
    firstSenderLast_ = now;
    return true;
}

void Tunnel::onDatagram(ByteView datagram, const asio::ip::udp::endpoint& sender)
{
    Log("lastUDPreceivedPort ", sender.port());
    // An empty datagram carries nothing: it claims no relay leg either.
    if (datagram.empty())
        return;
    switch (senderSockets_->arrived(sender)) {
    case SenderSockets::Arrival::Refused:
        return;
    case SenderSockets::Arrival::Replaced:
        forgetSender(sender);
        break;
    case SenderSockets::Arrival::Served:
        break;
    }
    Log("from UDP bytes to server: ", datagram.size());
    activity_->seen(sender);
    // Each local tool has its own relay leg, so that no other tool (or other user of the
    // machine) can turn a tool's replies to itself.
    if (isFirstSender(sender)) {
        if (relayReached_)
            datagramLeg_->writeFrame(datagram);
    } else {
        senderLegs_->forward(datagram, sender);
    }
}

std::shared_ptr<RelayLeg> Tunnel::makeSenderLeg(const asio::ip::udp::endpoint& sender)
{
    RelayLeg::Settings settings = legSettings();
    settings.onEvent = [this](RelayLeg& leg, RelayEvent event) { onSenderLegEvent(leg, event); };
    return std::make_shared<RelayLeg>(legIdentity(LegRole::Client), std::move(settings),
                                      [this, sender](ByteView payload) { returnToUdp(payload, sender); });
}

void Tunnel::onSenderLegEvent(RelayLeg& leg, RelayEvent event)
{
    switch (event) {
    case RelayEvent::Connected:
    case RelayEvent::Disconnected:
        // A leg closed because its sender went quiet must not turn the tunnel off.
        return;
    case RelayEvent::Lost: {
        const bool accepted = leg.open();
        senderLegs_->legEnded(leg, accepted);
        // A leg the relay never accepted is a failed attempt, which its sender backs off from.
        if (accepted && onEvent_)
            onEvent_(leg, event);
        return;
    }
    }
}

void Tunnel::retireSenderLegs()
{
    if (senderLegs_)
        senderLegs_->close();
}

void Tunnel::returnToUdp(ByteView payload, const asio::ip::udp::endpoint& destination)
{
    Log("returning to UDP: ", payload.size());
    Log("returning to UDP port: ", destination.port());
    // Until a local tool has sent a datagram, a payload has nowhere to go; nor once its
    // socket has gone, whatever took its address since.
    if (destination.port() == 0)
        return;
    if (!senderSockets_->stillThere(destination)) {
        forgetSender(destination);
        return;
    }
    udpListener_->sendTo(payload, destination);
}

void Tunnel::forgetSender(const asio::ip::udp::endpoint& sender)
{
    {
        std::lock_guard lock(firstSenderLock_);
        if (firstSender_ == sender) {
            Log("the tunnel's own leg is free: its UDP sender's socket has gone ", sender.port());
            firstSender_ = asio::ip::udp::endpoint();
            return;
        }
    }
    senderLegs_->forget(sender);
}

bool Tunnel::holdLeg(const LocalClient* local, std::shared_ptr<RelayLeg> leg)
{
    std::lock_guard lock(legsLock_);
    if (closing_)
        return false;
    legs_.emplace_back(local, std::move(leg));
    return true;
}

void Tunnel::releaseLeg(const LocalClient* local)
{
    std::shared_ptr<RelayLeg> released; // released after the lock
    std::lock_guard lock(legsLock_);
    const auto it = std::find_if(legs_.begin(), legs_.end(), [local](const auto& held) { return held.first == local; });
    if (it == legs_.end())
        return;
    released = std::move(it->second);
    legs_.erase(it);
}

bool Tunnel::anotherStreamLegLive(const RelayLeg& leg)
{
    std::lock_guard lock(legsLock_);
    return std::any_of(legs_.begin(), legs_.end(),
                       [&leg](const auto& held) { return held.second.get() != &leg && held.second->live(); });
}

void Tunnel::localToolsChanged()
{
    registry_.localToolsChanged(identity_.devid, identity_.kind);
}

std::size_t Tunnel::localTools() const
{
    return activity_ ? activity_->activeSenders() : localClients_.load();
}

bool Tunnel::onClientConnect(const std::shared_ptr<LocalClient>& local)
{
    Log("Server connect");
    ++localClients_;
    localToolsChanged();
    RelayLeg::Settings settings = legSettings();
    // One client's failure is the tunnel's only when nothing else of it gets through.
    settings.anotherLegLive = [this](const RelayLeg& lost) { return anotherStreamLegLive(lost); };
    auto leg = std::make_shared<RelayLeg>(legIdentity(LegRole::Client), std::move(settings), local);
    local->attachLeg(leg);
    // A tunnel closed meanwhile would never retire this leg.
    if (!holdLeg(local.get(), leg) || !listening())
        return false;
    return !leg->connect(relay_.host, static_cast<std::uint16_t>(relay_.port));
}

bool Tunnel::onClientExecute(const std::shared_ptr<LocalClient>& client)
{
    LocalClient& local = *client;
    // The client's own leg, while this side has not closed it.
    RelayLeg* leg = local.leg().get();
    if (leg && leg->retired())
        leg = nullptr;
    if (leg && leg->open() && !local.holdsInput()) {
        if (SplicePipe* pipe = local.uploadPipe(RelayLeg::kReadSize)) {
            // The data phase: the bytes go from socket to socket without a copy here.
            std::error_code ec;
            const std::size_t n = local.readInto(*pipe, RelayLeg::kReadSize, ec);
            if (ec)
                return false;
            if (n == 0)
                return finishAfterLocalEnd(local);
            const auto forwarding = local.forwarding();
            Log("bytes to server: ", n);
            leg->writeToRelay(*pipe, ec);
            return !ec;
        }
    }
    // Until the relay has answered, bytes are held back; a full hold waits for it (or
    // for the client's close, which ends its handling).
    if (!local.waitForRoom(RelayLeg::kReadSize))
        return false;
    std::error_code ec;
    const ByteView received = local.receive(RelayLeg::kReadSize, ec);
    if (ec)
        return false;
    if (received.empty())
        return finishAfterLocalEnd(local);
    const auto forwarding = local.forwarding();
    if (leg)
        leg->forwardToRelay(local, received, ec);
    else
        local.holdInput(received);
    return !ec;
}

bool Tunnel::finishAfterLocalEnd(LocalClient& local) const
{
    // As ssh -L and socat do: the held bytes still go out once the relay has answered,
    // then the relay sees the end of the stream while its own bytes keep flowing back.
    if (local.waitUntilForwarded() && local.leg()) {
        {
            const auto forwarding = local.forwarding();
            local.leg()->shutdownRelaySending();
        }
        // A relay that neither sends nor closes must not hold a client slot for ever.
        local.awaitRelayEnd(registry_.limits().halfClosedIdle);
    }
    return false;
}

void Tunnel::onClientDisconnect(const std::shared_ptr<LocalClient>& local)
{
    Log("server disconnect");
    --localClients_;
    localToolsChanged();
    const auto leg = local->detachLeg();
    if (!leg)
        return;
    leg->close(RelayLeg::CloseReason::LocalClientGone);
    // The client's leg, once unlisted, belongs to this thread: it goes, its worker joined
    // and its relay connection closed, when this returns. A leg retired by closing the
    // tunnel is unlisted now too, since nothing can reach it any more; one that the
    // registry's destruction holds goes after it.
    releaseLeg(local.get());
}

void Tunnel::retireStreamLegs()
{
    for (;;) {
        std::shared_ptr<RelayLeg> newest;
        {
            std::lock_guard lock(legsLock_);
            const auto it =
                std::find_if(legs_.rbegin(), legs_.rend(), [](const auto& held) { return !held.second->retired(); });
            if (it != legs_.rend())
                newest = it->second;
        }
        if (!newest)
            return;
        newest->close(RelayLeg::CloseReason::ClosedHere);
    }
}

void Tunnel::retireListener()
{
    listenerRetired_ = true;
    if (udpListener_)
        udpListener_->deactivate();
    if (activity_)
        activity_->stop();
    if (tcpListener_) {
        mainThread().serveFor(RelayLeg::kClosePause);
        tcpListener_->stopListening();
    }
}

void Tunnel::closeListener()
{
    retireStreamLegs();
    if (listening()) {
        retireListener();
        // Its local clients' legs are retired, so their threads are ending: wait for
        // them, so that nothing of a closed tunnel stays.
        closeLocalClients();
    }
}

void Tunnel::closeDatagramLeg()
{
    if (datagramLeg_ && !datagramLeg_->retired())
        datagramLeg_->close(RelayLeg::CloseReason::ClosedHere);
    retireSenderLegs();
}

void Tunnel::handListenerTo(PortHold& hold)
{
    if (!listening())
        return;
    const std::uint16_t port = listenerPort();
    listenerRetired_ = true;
    if (tcpListener_) {
        tcpListener_->refuseClients();
        retireStreamLegs();
        tcpListener_->endClients();
        hold.adopt(port, std::move(tcpListener_));
    }
    if (udpListener_) {
        // The receiving thread and the legs' workers use the listener: they end first.
        udpListener_->pause();
        if (activity_)
            activity_->stop();
        closeDatagramLeg();
        hold.adopt(port, std::move(udpListener_));
    }
}

std::uint16_t Tunnel::listenerPort() const
{
    if (!listening())
        return 0;
    if (udpListener_)
        return udpListener_->port();
    return tcpListener_ ? tcpListener_->port() : 0;
}

void Tunnel::destroy()
{
    // A tunnel closed earlier has paused then; the registry may keep many of them, and
    // closing the window must not take a pause for each.
    if (listening()) {
        retireListener();
        mainThread().serveFor(RelayLeg::kClosePause);
    }
    if (tcpListener_)
        tcpListener_->stopListening();
    std::vector<std::pair<const LocalClient*, std::shared_ptr<RelayLeg>>> legs;
    {
        std::lock_guard lock(legsLock_);
        closing_ = true;
        legs.swap(legs_);
    }
    if (datagramLeg_)
        datagramLeg_->close(RelayLeg::CloseReason::Destroyed);
    retireSenderLegs();
    // Its local clients stay connected until every relay leg is closed: closed earlier, a
    // client's end would reach its relay, which could end the leg before it reports its close.
    for (const auto& held : legs)
        held.second->close(RelayLeg::CloseReason::Destroyed);
}

void Tunnel::closeLocalClients()
{
    if (tcpListener_)
        tcpListener_->closeAll();
}

bool Tunnel::retired() const
{
    return !listening() && (!datagramLeg_ || datagramLeg_->retired());
}

bool Tunnel::listensForDatagramsOn(int localport) const
{
    return listening() && udpListener_ && udpListener_->port() != 0 && udpListener_->port() == localport;
}

std::size_t Tunnel::connectionCount()
{
    const std::size_t senderLegs = senderLegs_ ? senderLegs_->legCount() : 0;
    std::lock_guard lock(legsLock_);
    return 1 + legs_.size() + (datagramLeg_ ? 1 : 0) + senderLegs;
}

} // namespace linkvane::relay
