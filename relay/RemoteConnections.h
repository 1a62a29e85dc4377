#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "relay/PeerAdmission.h"
#include "relay/RelayLimits.h"
#include "relay/Tunnel.h"

namespace linkvane::relay {

// The registry of the open tunnels, by device, kind and transport. Each relay leg is
// reached through its tunnel, its local client or its worker, never looked up here.
class TRemoteConnections {
public:
    // A tunnel's number of local tools has changed; on the thread that saw it (a local
    // client's, the UDP receiving thread or the network thread), and it must not wait.
    using LocalToolsChanged = std::function<void(int devid, TunnelKind kind)>;

    // limits: how long each relay leg waits for its relay, and its keep-alive.
    explicit TRemoteConnections(RelayLimits limits = {}, LocalToolsChanged onToolsChanged = {})
        : limits_(std::move(limits)), onToolsChanged_(std::move(onToolsChanged)), admission_(limits_.localUsers)
    {
    }
    // Closes and destroys every tunnel.
    ~TRemoteConnections();

    TRemoteConnections(const TRemoteConnections&) = delete;
    TRemoteConnections& operator=(const TRemoteConnections&) = delete;

    // The number of the next relay leg.
    std::uint32_t getNextNid();

    // Opens one tunnel; returns the error of its listener or its datagram leg's relay
    // connect, and the tunnel stays listed. A second datagram tunnel on a local port is
    // refused as "address in use" before anything is made. Closed tunnels of the same
    // device, kind and transport go. A registry being destroyed opens nothing (no error).
    [[nodiscard]] std::error_code Connect(int devid, TunnelKind kind, const std::string& server, int serverport,
                                          Transport transport, const std::string& token, int localport,
                                          TRemoteConnectionEvent onEvent);
    // Keeps a local port bound, for datagrams and for streams as asked, until the next
    // tunnel on it opens and takes the sockets over (or the registry goes): the port is
    // never free between. A tunnel still listening on it ends its listening side and hands
    // its sockets over; what is held already stays held. Main thread.
    [[nodiscard]] std::error_code holdPort(int localport, bool datagram, bool stream);

    // Stream: closes the listening side of that device and kind, every listener and
    // stream leg; Datagram: closes the datagram tunnel's relay leg.
    void DisConnect(int devid, TunnelKind kind, Transport transport);

    // The most recent tunnel of that device, kind and transport that is not closed.
    std::shared_ptr<Tunnel> find(int devid, TunnelKind kind, Transport transport);

    // The number of listed tunnels and the relay legs they hold.
    std::size_t size();

    // The local tools using the open tunnels of that device and kind: connected clients of
    // its stream tunnel, and senders of a datagram lately on its datagram tunnel.
    std::size_t localTools(int devid, TunnelKind kind);
    void localToolsChanged(int devid, TunnelKind kind) const;

    const RelayLimits& limits() const { return limits_; }
    // Which local peers the tunnels serve.
    PeerAdmission& admission() { return admission_; }

private:
    const RelayLimits limits_;
    const LocalToolsChanged onToolsChanged_;
    PeerAdmission admission_;
    using Key = std::tuple<int, TunnelKind, Transport>;
    // The tunnels of a key, the most recent first.
    std::vector<std::shared_ptr<Tunnel>> tunnelsOf(const Key& key);
    bool listensForDatagramsOn(int localport);

    std::atomic<std::uint32_t> nid_{1};
    std::mutex lock_;
    // Normally one tunnel a key; an earlier one stays until it is closed and replaced.
    std::map<Key, std::vector<std::shared_ptr<Tunnel>>> tunnels_;
    // Held local ports, each until a tunnel on it takes its sockets; main thread.
    std::vector<std::unique_ptr<PortHold>> holds_;
    bool closing_ = false;
};

} // namespace linkvane::relay
