#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "relay/RelayLimits.h"
#include "relay/Tunnel.h"

namespace linkvane::relay {

// The registry of the open tunnels, by device, kind and transport. Each relay leg is
// reached through its tunnel, its local client or its worker, never looked up here.
class TRemoteConnections {
public:
    // limits: how long each relay leg waits for its relay, and its keep-alive.
    explicit TRemoteConnections(RelayLimits limits = {}) : limits_(limits) {}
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
    [[nodiscard]] std::error_code Connect(int devid, TunnelKind kind, const std::string& server, int serverport, Transport transport,
                                        const std::string& token, int localport, TRemoteConnectionEvent onEvent);
    // Stream: closes the listening side of that device and kind, every listener and
    // stream leg; Datagram: closes the datagram tunnel's relay leg.
    void DisConnect(int devid, TunnelKind kind, Transport transport);

    // The most recent tunnel of that device, kind and transport that is not closed.
    std::shared_ptr<Tunnel> find(int devid, TunnelKind kind, Transport transport);

    // The number of listed tunnels and the relay legs they hold.
    std::size_t size();

    const RelayLimits& limits() const { return limits_; }

private:
    const RelayLimits limits_;
    using Key = std::tuple<int, TunnelKind, Transport>;
    // The tunnels of a key, the most recent first.
    std::vector<std::shared_ptr<Tunnel>> tunnelsOf(const Key& key);
    bool listensForDatagramsOn(int localport);

    std::atomic<std::uint32_t> nid_{1};
    std::mutex lock_;
    // Normally one tunnel a key; an earlier one stays until it is closed and replaced.
    std::map<Key, std::vector<std::shared_ptr<Tunnel>>> tunnels_;
    bool closing_ = false;
};

} // namespace linkvane::relay
