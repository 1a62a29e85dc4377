#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "relay/DatagramActivity.h"
#include "relay/PortHold.h"
#include "relay/RelayLeg.h"
#include "relay/SenderLegs.h"
#include "relay/SenderSockets.h"
#include "relay/TcpListener.h"
#include "relay/UdpListener.h"

namespace linkvane::relay {

class TRemoteConnections;

// One tunnel of a device and kind over one transport: its local listener and, for KNX
// datagrams, its relay legs. A stream tunnel makes a relay leg for each local client,
// owned by the client's session; the tunnel holds them by client only to close them. A
// datagram tunnel opens its own relay leg at once, for the first local sender (and the next
// new one once that has gone quiet); each later sender (address and port) gets a leg of its
// own, connected off the receiving thread after its first datagram, and the relay's
// datagrams on a leg go to that leg's sender alone.
class Tunnel {
public:
    static constexpr int kMaxLocalClients = 10;
    // Local KNX tools of one datagram tunnel, each with a relay leg of its own (the first
    // one's is the tunnel's own); a tool goes after RelayLimits::datagramSenderIdle without
    // a datagram.
    static constexpr std::size_t kMaxDatagramSenders = 10;
    static constexpr const char* kKnxMulticastGroup = "224.0.23.12";

    struct Identity {
        int devid = 0;
        TunnelKind kind = TunnelKind::Knx;
        Transport transport = Transport::Stream;
    };
    struct Relay {
        std::string host;
        int port = 0;
        std::string token;
    };

    Tunnel(TRemoteConnections& registry, Identity identity, Relay relay, TRemoteConnectionEvent onEvent);
    ~Tunnel();

    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Opens the listener, and the datagram leg's relay connection; returns the error when
    // the listener cannot be bound or the relay cannot be reached (the listener stays).
    // held: the port's held sockets, of which the tunnel takes over its transport's.
    [[nodiscard]] std::error_code open(int localport, PortHold* held = nullptr);
    // Closes the listening side: a stream tunnel's relay legs, the most recent first, then
    // its listener, and waits for its local clients' threads.
    void closeListener();
    // Closes the datagram legs.
    void closeDatagramLeg();
    // Ends the listening side as closeListener and closeDatagramLeg do, but hands its
    // listening sockets, still bound, to hold: the port is never free between.
    void handListenerTo(PortHold& hold);
    // The local port it listens on, 0 when it does not (any more).
    std::uint16_t listenerPort() const;
    // Closes and releases everything the tunnel owns but its local clients' threads (the
    // registry's destruction).
    void destroy();
    // Ends a stream tunnel's local clients and waits for their threads (the registry's
    // destruction, once every relay leg is closed).
    void closeLocalClients();

    int device() const { return identity_.devid; }
    TunnelKind tunnelKind() const { return identity_.kind; }
    Transport transport() const { return identity_.transport; }
    // Its listener is closed, and so is its datagram leg.
    bool retired() const;
    bool listening() const { return !listenerRetired_; }
    // Whether it listens for datagrams on that local port.
    bool listensForDatagramsOn(int localport) const;
    // The tunnel itself and the relay legs it holds.
    std::size_t connectionCount();
    // Its connected local clients, or its local senders of a datagram lately.
    std::size_t localTools() const;

private:
    std::error_code openStream(int localport, PortHold* held);
    std::error_code openDatagram(int localport, PortHold* held);
    RelayLeg::Identity legIdentity(LegRole role);
    RelayLeg::Settings legSettings() const;
    void retireListener();
    // Retires every stream leg that is not yet, the most recent first.
    void retireStreamLegs();

    // The datagram listener's handler: one local datagram, on its receiving thread.
    void onDatagram(ByteView datagram, const asio::ip::udp::endpoint& sender);
    // Sends one payload from the relay to a local sender, on the leg's worker.
    void returnToUdp(ByteView payload, const asio::ip::udp::endpoint& destination);
    // Whether sender is the first local sender, which it becomes when there is none yet,
    // or when it is new and the first one has gone quiet.
    bool isFirstSender(const asio::ip::udp::endpoint& sender);
    asio::ip::udp::endpoint firstSender();
    // The sender's socket is gone, or another has taken its address: its relay leg is no
    // longer its, and the tunnel's own leg goes to the next new sender.
    void forgetSender(const asio::ip::udp::endpoint& sender);
    // A later sender's leg, not yet connected.
    std::shared_ptr<RelayLeg> makeSenderLeg(const asio::ip::udp::endpoint& sender);
    // A later sender's leg reports only its loss, and only once the relay had accepted it:
    // its owner turns nothing off for it, and the leg itself is replaced by its sender's
    // next datagram. Its Connected and Disconnected are the tunnel's business alone.
    void onSenderLegEvent(RelayLeg& leg, RelayEvent event);
    // Closes every later sender's leg; they go with the tunnel, after its listener.
    void retireSenderLegs();

    // The stream listener's handlers, on the local client's own thread. Each returns
    // whether the client is (still) served: not when the tunnel has closed meanwhile or
    // the relay cannot be reached.
    bool onClientConnect(const std::shared_ptr<LocalClient>& local);
    bool onClientExecute(const std::shared_ptr<LocalClient>& local);
    void onClientDisconnect(const std::shared_ptr<LocalClient>& local);
    // The local client has ended its stream: pass that on to the relay, keep the relay's
    // bytes flowing back until the relay ends (or stays silent too long), then end the
    // client's handling (returns false).
    bool finishAfterLocalEnd(LocalClient& local) const;
    // Lists a client's leg; false once the tunnel is closing.
    bool holdLeg(const LocalClient* local, std::shared_ptr<RelayLeg> leg);
    // Unlists a client's leg, if it is listed.
    void releaseLeg(const LocalClient* local);
    // Whether a listed leg other than leg is live: asked when leg is lost.
    bool anotherStreamLegLive(const RelayLeg& leg);

    TRemoteConnections& registry_;
    const Identity identity_;
    const Relay relay_;
    const TRemoteConnectionEvent onEvent_;
    std::atomic<bool> listenerRetired_{false};
    std::atomic<std::size_t> localClients_{0};
    void localToolsChanged();

    std::mutex legsLock_;
    // A stream tunnel's legs by client, in the order they were made.
    std::vector<std::pair<const LocalClient*, std::shared_ptr<RelayLeg>>> legs_;
    bool closing_ = false;

    // The first local sender of a datagram tunnel (port 0 before it) and its last
    // datagram, written on the listener's receiving thread and read by the leg's worker,
    // as one whole.
    std::mutex firstSenderLock_;
    asio::ip::udp::endpoint firstSender_;
    std::chrono::steady_clock::time_point firstSenderLast_;
    std::unique_ptr<SenderLegs> senderLegs_;
    std::unique_ptr<SenderSockets> senderSockets_;
    // Whether the datagram leg reached its relay; set before datagrams are received.
    bool relayReached_ = false;

    std::unique_ptr<TcpListener> tcpListener_;
    std::unique_ptr<UdpListener> udpListener_;
    std::unique_ptr<DatagramActivity> activity_;
    std::unique_ptr<RelayLeg> datagramLeg_;
};

} // namespace linkvane::relay
