#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relay/LocalClient.h"
#include "relay/RelayClient.h"
#include "relay/RelayProtocol.h"
#include "relay/TcpListener.h"
#include "relay/TunnelTypes.h"
#include "relay/UdpListener.h"
#include "relay/WorkerThread.h"

namespace linkvane::relay {

class TRemoteConnection;
class TRemoteConnections;

// A relay event; Sender is always a relay leg.
using TRemoteConnectionEvent = std::function<void(TRemoteConnection& Sender, RelayEvent event)>;

// A tunnel endpoint (owns the local listener of one tunnel) or a relay leg (owns one
// relay connection and the worker that reads from it).
class TRemoteConnection : public std::enable_shared_from_this<TRemoteConnection> {
public:
    static constexpr int kMaxLocalClients = 10;
    static constexpr std::size_t kReadSize = 409600;
    static constexpr auto kRelayConnectTimeout = std::chrono::milliseconds(2000);
    static constexpr auto kClosePause = std::chrono::milliseconds(100);
    // How long a leg whose local client has ended its stream waits for the relay's next byte.
    static constexpr auto kHalfClosedLinger = std::chrono::milliseconds(3000);
    static constexpr const char* kKnxMulticastGroup = "224.0.23.12";
    // How long a frame whose write has begun may take to reach the relay's socket.
    static constexpr auto kFrameWriteLimit = std::chrono::milliseconds(250);

    // A tunnel endpoint, whose relay legs report their events to onEvent.
    TRemoteConnection(TRemoteConnections& registry, TRemoteConnectionEvent onEvent);
    // A connection of that device, kind and transport that owns nothing yet.
    TRemoteConnection(TRemoteConnections& registry, int devid, TunnelKind kind, Transport transport);
    ~TRemoteConnection();

    TRemoteConnection(const TRemoteConnection&) = delete;
    TRemoteConnection& operator=(const TRemoteConnection&) = delete;

    // Opens the endpoint's listener; throws std::system_error when it cannot be bound.
    void Connect(int devid, TunnelKind kind, const std::string& server, int serverport, Transport transport,
                 const std::string& token, int localport);
    // Retires and closes this endpoint or relay leg.
    void DisConnect();
    // Closes and releases everything this connection owns (the registry's destruction).
    void Destroy();
    // Ends a stream endpoint's local clients and waits for their threads (the registry's
    // destruction, once every relay leg is closed).
    void closeLocalClients();

    // What a relay event's receiver, and the registry, ask of a connection.
    int device() const { return devid; }
    TunnelKind tunnelKind() const { return kind; }
    Transport transport() const { return isUDP ? Transport::Datagram : Transport::Stream; }
    std::uint32_t number() const { return iid; }
    // Retired by DisConnect (or closed by its relay-disconnected handling).
    bool retired() const { return state_ == State::Retired; }
    // The local port of a datagram endpoint's listener; 0 for any other connection.
    std::uint16_t datagramPort() const;

private:
    // The datagram listener's handler: one local datagram, on its receiving thread.
    void IdUDPServerUDPRead(ByteView AData, const asio::ip::udp::endpoint& sender);
    // The stream listener's handlers, on the local client's own thread.
    void IdTCPServerConnect(const std::shared_ptr<LocalClient>& AContext);
    // Returns whether the client is still served.
    bool IdTCPServerExecute(const std::shared_ptr<LocalClient>& AContext);
    void IdTCPServerDisconnect(const std::shared_ptr<LocalClient>& AContext);
    // The relay client's notifications, bound to the relay leg.
    void IdTCPClientConnected();
    void IdTCPClientDisconnected();
    // One call of a relay leg's worker, for that leg; bound to the tunnel endpoint.
    void onClientThreadRun(WorkerThread& sender, TRemoteConnection& leg);

    // Where a connection stands, only ever forward. An endpoint is Starting until it is
    // retired; a relay leg goes from Starting (connecting, then awaiting the relay's
    // answer) to Open (the relay accepted: bytes flow), RelayOver (its local client has
    // gone, or its relay is closed) and Retired (closed by this side: no finder returns it).
    enum class State { Starting, Open, RelayOver, Retired };
    void advanceTo(State next);

    TRemoteConnections& registry_;
    std::atomic<State> state_{State::Starting};
    std::unique_ptr<UdpListener> IdUDPServer;
    std::unique_ptr<TcpListener> IdTCPServer;
    std::shared_ptr<LocalClient> context;
    std::uint32_t iid = 0;
    std::unique_ptr<RelayClient> client;
    std::unique_ptr<WorkerThread> thread;
    std::string token;
    std::shared_ptr<TRemoteConnection> UDPcon;
    int devid = 0;
    TunnelKind kind = TunnelKind::Knx;
    bool isUDP = false;
    std::string serverhost;
    int serverport = 0;
    TRemoteConnectionEvent onEvent;

    // DisConnect's steps, without waiting for the local clients' threads.
    void retire();
    std::shared_ptr<TRemoteConnection> makeRelayLeg(bool datagram);
    void openStreamTunnel(int localport);
    void openDatagramTunnel(int localport);
    // Sends every payload that a batch from the relay completes to the last local sender.
    void returnToUdp(TRemoteConnection& leg, ByteView batch);
    // The datagram leg's relay: one frame for one local datagram, or the datagram dropped.
    void writeFrame(ByteView datagram);
    void fireEvent(RelayEvent event);
    // Event 1 of a leg always comes before its event 2, and neither comes once the leg
    // has been closed before its event 1: the stage of its events, set once each way.
    enum class EventStage { None, Connecting, Connected, Closed };
    void connectedEventFired();
    // Whether event 2 may be fired: event 1 has been (waits while it is being fired).
    bool connectedEventCameFirst();
    // Forwards the held and the newly received bytes of a stream leg's local client,
    // once the relay has accepted the tunnel.
    void forwardToRelay(TRemoteConnection& leg, LocalClient& local, ByteView received);
    static void holdInput(LocalClient& local, ByteView received);
    // The local client has ended its stream: pass that on to the relay, keep the relay's
    // bytes flowing back for a while, then end the client's handling (returns false).
    static bool finishAfterLocalEnd(LocalClient& local);
    void deliverFromRelay(TRemoteConnection& leg, ByteView batch);
    void runHandshake(TRemoteConnection& leg);
    void answerTimedOut(TRemoteConnection& leg);
    void runDataPhase(TRemoteConnection& leg);
    // Closes the relay connection of a leg whose local client has gone, silently, and
    // releases its worker and buffers.
    void releaseRelay();
    // Frees a relay leg's buffers, once its worker has ended.
    void releaseBuffers();

    std::atomic<EventStage> eventStage_{EventStage::None};
    // A relay leg's read buffer; bytes that followed the relay answer in it wait
    // between leftoverBegin_ and leftoverEnd_ for the first call of the data phase.
    Bytes pending_;
    std::size_t leftoverBegin_ = 0;
    std::size_t leftoverEnd_ = 0;
    // The datagram leg's frames from the relay, read after read.
    DatagramFrameReader frames_;
    // A stream leg's pipe from the relay to its local client, once bytes flow.
    std::unique_ptr<SplicePipe> downloadPipe_;

    // The last local sender of a datagram endpoint (port 0 before the first), written on
    // the listener's receiving thread and read by its relay leg's worker, as one whole.
    std::mutex lastSenderLock_;
    asio::ip::udp::endpoint lastSender_;
    // The datagram leg's frame, and the guard that keeps its relay from being released
    // while the listener's receiving thread writes to it.
    Bytes frameBuffer_;
    std::mutex frameWriteLock_;
    bool relayReleased_ = false;

    // The last local sender.
    asio::ip::udp::endpoint lastUDPsender();
};

} // namespace linkvane::relay
