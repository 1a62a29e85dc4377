#include "relay/RemoteConnections.h"

#include <algorithm>
#include <asio/error.hpp>

namespace linkvane::relay {

TRemoteConnections::~TRemoteConnections()
{
    // The list is taken out under the lock, and the connections are closed without it:
    // a handler that waits for the lock meanwhile finds nothing and ends, instead of
    // blocking the destruction that waits for it.
    std::vector<std::shared_ptr<TRemoteConnection>> closing;
    {
        std::lock_guard guard(lock_);
        closing_ = true;
        closing.swap(connectionlist_);
    }
    for (const auto& c : closing)
        c->Destroy();
    // Local clients' threads are joined last: until their relay legs were closed above,
    // one of them could be blocked writing to its relay.
    for (const auto& c : closing)
        c->closeLocalClients();
}

std::uint32_t TRemoteConnections::getNextNid()
{
    return nid_.fetch_add(1) + 1;
}

bool TRemoteConnections::addConnection(std::shared_ptr<TRemoteConnection> c)
{
    std::lock_guard guard(lock_);
    if (closing_)
        return false;
    connectionlist_.push_back(std::move(c));
    return true;
}

bool TRemoteConnections::removeConnection(const TRemoteConnection* c)
{
    std::shared_ptr<TRemoteConnection> removed;  // released after the lock
    std::lock_guard guard(lock_);
    const auto it = std::find_if(connectionlist_.begin(), connectionlist_.end(),
                                 [c](const auto& listed) { return listed.get() == c; });
    if (it == connectionlist_.end())
        return false;
    removed = std::move(*it);
    connectionlist_.erase(it);
    return true;
}

template <typename Match>
std::shared_ptr<TRemoteConnection> TRemoteConnections::findLast(Match matches)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<TRemoteConnection> found;
    for (const auto& c : connectionlist_)
        if (!c->retired() && matches(*c))
            found = c;
    return found;
}

std::shared_ptr<TRemoteConnection> TRemoteConnections::findContextByDevProto(int devid, TunnelKind kind, Transport transport)
{
    return findLast([=](const TRemoteConnection& c) {
        return c.device() == devid && c.tunnelKind() == kind && c.transport() == transport;
    });
}

std::shared_ptr<TRemoteConnection> TRemoteConnections::findDatagramEndpoint(int localport)
{
    return findLast([localport](const TRemoteConnection& c) {
        return c.datagramPort() != 0 && c.datagramPort() == localport;
    });
}

void TRemoteConnections::Connect(int devid, TunnelKind kind, const std::string& server, int serverport,
                                 Transport transport, const std::string& token, int localport,
                                 TRemoteConnectionEvent onEvent)
{
    // Two datagram endpoints on one port would share the local tool's datagrams.
    if (transport == Transport::Datagram && findDatagramEndpoint(localport))
        throw std::system_error(asio::error::address_in_use);
    auto endpoint = std::make_shared<TRemoteConnection>(*this, std::move(onEvent));
    addConnection(endpoint);
    endpoint->Connect(devid, kind, server, serverport, transport, token, localport);
}

void TRemoteConnections::DisConnect(int devid, TunnelKind kind, Transport transport)
{
    while (const auto match = findContextByDevProto(devid, kind, transport))
        match->DisConnect();
}

std::size_t TRemoteConnections::size()
{
    std::lock_guard guard(lock_);
    return connectionlist_.size();
}

} // namespace linkvane::relay
