#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/RemoteConnection.h"

namespace linkvane::relay {

// The registry of every live tunnel endpoint and relay leg. Each relay leg is reached
// through its own local client and worker, never looked up here; the registry finds
// what DisConnect closes, the last listed match that is not done.
class TRemoteConnections {
public:
    TRemoteConnections() = default;
    // Closes and destroys every listed connection, in list order.
    ~TRemoteConnections();

    TRemoteConnections(const TRemoteConnections&) = delete;
    TRemoteConnections& operator=(const TRemoteConnections&) = delete;

    std::uint32_t getNextNid();

    // Appends c; returns false (and lists nothing) once the registry is being destroyed.
    bool addConnection(std::shared_ptr<TRemoteConnection> c);
    // Removes the first occurrence of c; returns whether it was listed.
    bool removeConnection(const TRemoteConnection* c);

    std::shared_ptr<TRemoteConnection> findContextByDevProto(int devid, TunnelKind kind, Transport transport);
    // The open datagram endpoint on that local port, if any.
    std::shared_ptr<TRemoteConnection> findDatagramEndpoint(int localport);

    // Opens one tunnel; errors of the endpoint's own Connect reach the caller, and the
    // endpoint stays listed. A second datagram endpoint on a local port is refused as
    // "address in use" before anything is made.
    void Connect(int devid, TunnelKind kind, const std::string& server, int serverport, Transport transport,
                 const std::string& token, int localport, TRemoteConnectionEvent onEvent);
    // Retires every connection of that device and kind, the most recently added first: for
    // Stream every listener and stream leg, for Datagram the datagram tunnel's relay leg.
    void DisConnect(int devid, TunnelKind kind, Transport transport);

    // The number of listed connections.
    std::size_t size();

    // How long a relay leg waits for the relay's answer before it closes.
    std::chrono::milliseconds relayAnswerLimit{10000};

private:
    template <typename Match>
    std::shared_ptr<TRemoteConnection> findLast(Match matches);

    std::atomic<std::uint32_t> nid_{1};
    std::mutex lock_;
    std::vector<std::shared_ptr<TRemoteConnection>> connectionlist_;
    bool closing_ = false;
};

} // namespace linkvane::relay
