/*
 * Lists tunnels under device, kind and transport, and opens, hands over and closes them. lock_
 * guards the map and closing_; tunnels are opened and closed through shared pointers used outside
 * the lock, which keep them alive meanwhile. Connect() lists a tunnel before opening it, so
 * lookups can already reach it by then. holds_ has no lock: holdPort() fills it and Connect()
 * takes from it, both on the main thread.
 */
#include "relay/RemoteConnections.h"

#include <algorithm>
#include <asio/error.hpp>

namespace linkvane::relay {

TRemoteConnections::~TRemoteConnections()
{
    // The tunnels are taken out under the lock, and closed without it: a handler that
    // waits for the lock meanwhile finds nothing and ends, instead of blocking the
    // destruction that waits for it.
    std::vector<std::shared_ptr<Tunnel>> closing;
    {
        std::lock_guard guard(lock_);
        // Set under the same lock as the emptying, so a Connect() that gets the lock later lists
        // nothing new and returns no error.
        closing_ = true;
        for (auto& [key, tunnels] : tunnels_)
            closing.insert(closing.end(), tunnels.begin(), tunnels.end());
        tunnels_.clear();
    }
    for (const auto& tunnel : closing)
        tunnel->destroy();
    // Local clients' threads are joined last: until their relay legs were closed above,
    // one of them could be blocked writing to its relay.
    for (const auto& tunnel : closing)
        tunnel->closeLocalClients();
}

std::uint32_t TRemoteConnections::getNextNid()
{
    // fetch_add returns the value before the addition: with nid_ starting at 1, the first leg gets
    // 2 and the next 3.
    return nid_.fetch_add(1) + 1;
}

std::vector<std::shared_ptr<Tunnel>> TRemoteConnections::tunnelsOf(const Key& key)
{
    std::lock_guard guard(lock_);
    const auto it = tunnels_.find(key);
    if (it == tunnels_.end())
        return {};
    // New tunnels are appended, so reading backwards gives the most recent first. The copy shares
    // ownership, so callers may use the tunnels without the lock.
    return {it->second.rbegin(), it->second.rend()};
}

bool TRemoteConnections::listensForDatagramsOn(int localport)
{
    std::lock_guard guard(lock_);
    for (const auto& [key, tunnels] : tunnels_)
        for (const auto& tunnel : tunnels)
            if (tunnel->listensForDatagramsOn(localport))
                return true;
    return false;
}

std::size_t TRemoteConnections::localTools(int devid, TunnelKind kind)
{
    std::size_t tools = 0;
    for (const Transport transport : {Transport::Stream, Transport::Datagram})
        if (const auto tunnel = find(devid, kind, transport))
            tools += tunnel->localTools();
    return tools;
}

void TRemoteConnections::localToolsChanged(int devid, TunnelKind kind) const
{
    if (onToolsChanged_)
        onToolsChanged_(devid, kind);
}

std::shared_ptr<Tunnel> TRemoteConnections::find(int devid, TunnelKind kind, Transport transport)
{
    for (const auto& tunnel : tunnelsOf({devid, kind, transport}))
        if (!tunnel->retired())
            return tunnel;
    return nullptr;
}

std::error_code TRemoteConnections::Connect(int devid, TunnelKind kind, const std::string& server, int serverport,
                                            Transport transport, const std::string& token, int localport,
                                            TRemoteConnectionEvent onEvent)
{
    // Two datagram tunnels on one port would share the local tool's datagrams.
    if (transport == Transport::Datagram && listensForDatagramsOn(localport))
        return asio::error::address_in_use;
    auto tunnel = std::make_shared<Tunnel>(*this, Tunnel::Identity{devid, kind, transport},
                                           Tunnel::Relay{server, serverport, token}, std::move(onEvent));
    std::vector<std::shared_ptr<Tunnel>> replaced; // destroyed after the lock
    {
        std::lock_guard guard(lock_);
        if (closing_)
            return {};
        // Makes an empty list for a new key. Open tunnels keep their order and the new one goes to
        // the back: with A retired and B open, A moves to replaced and the list becomes B, C.
        auto& listed = tunnels_[{devid, kind, transport}];
        const auto closed =
            std::stable_partition(listed.begin(), listed.end(), [](const auto& t) { return !t->retired(); });
        replaced.assign(std::make_move_iterator(closed), std::make_move_iterator(listed.end()));
        listed.erase(closed, listed.end());
        listed.push_back(tunnel);
    }
    // A hold on this port is lent to the tunnel, and goes only once it is empty, so a socket that
    // was not taken stays bound. holds_ must not change during open(), because held is used after
    // it.
    const auto held =
        std::find_if(holds_.begin(), holds_.end(), [localport](const auto& hold) { return hold->port() == localport; });
    const std::error_code ec = tunnel->open(localport, held == holds_.end() ? nullptr : held->get());
    if (held != holds_.end() && (*held)->empty())
        holds_.erase(held);
    return ec;
}

std::error_code TRemoteConnections::holdPort(int localport, bool datagram, bool stream)
{
    const auto port = static_cast<std::uint16_t>(localport);
    auto held = std::find_if(holds_.begin(), holds_.end(), [port](const auto& hold) { return hold->port() == port; });
    if (held == holds_.end()) {
        holds_.push_back(std::make_unique<PortHold>());
        held = std::prev(holds_.end());
    }
    PortHold& hold = **held;
    // The tunnels listening on it give their sockets over rather than close them.
    std::vector<std::shared_ptr<Tunnel>> listening;
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, tunnels] : tunnels_)
            for (const auto& tunnel : tunnels)
                if (tunnel->listenerPort() == port)
                    listening.push_back(tunnel);
    }
    // The handover comes before hold(), which then has those sockets already; the other way round,
    // it would meet a port still bound by a tunnel.
    for (const auto& tunnel : listening)
        tunnel->handListenerTo(hold);
    const std::error_code ec = hold.hold(port, datagram, stream);
    // A hold that got no socket is dropped again. It is found by its address, which stays valid
    // because the vector stores pointers.
    if (hold.empty())
        holds_.erase(std::find_if(holds_.begin(), holds_.end(), [&](const auto& h) { return h.get() == &hold; }));
    return ec;
}

void TRemoteConnections::DisConnect(int devid, TunnelKind kind, Transport transport)
{
    // Only the relay leg closes here; this branch leaves the listener alone.
    if (transport == Transport::Datagram) {
        for (const auto& tunnel : tunnelsOf({devid, kind, Transport::Datagram}))
            tunnel->closeDatagramLeg();
        return;
    }
    // The datagram tunnel's listener is part of the listening side.
    for (const auto& tunnel : tunnelsOf({devid, kind, Transport::Datagram}))
        tunnel->closeListener();
    for (const auto& tunnel : tunnelsOf({devid, kind, Transport::Stream}))
        tunnel->closeListener();
}

std::size_t TRemoteConnections::size()
{
    std::vector<std::shared_ptr<Tunnel>> listed;
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, tunnels] : tunnels_)
            listed.insert(listed.end(), tunnels.begin(), tunnels.end());
    }
    std::size_t count = 0;
    for (const auto& tunnel : listed)
        count += tunnel->connectionCount();
    return count;
}

} // namespace linkvane::relay
