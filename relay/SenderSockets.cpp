/*
 * Remembers, per sender endpoint, whether admission_ admitted it and with which socket, and asks
 * again once that answer is recheck_ old. arrived() judges a sender, and stillThere() confirms
 * that the socket behind it is the same. Both release lock_ while asking, so the entry is looked
 * up again afterwards.
 */
#include "relay/SenderSockets.h"

#include <algorithm>
#include <optional>

namespace linkvane::relay {

SenderSockets::SenderSockets(PeerAdmission& admission, std::uint16_t localPort, std::chrono::milliseconds recheck)
    : admission_(admission), localPort_(localPort), recheck_(recheck)
{
}

asio::ip::udp::endpoint SenderSockets::localFor(const asio::ip::udp::endpoint& sender) const
{
    if (sender.address().is_v6())
        return {asio::ip::address_v6::loopback(), localPort_};
    return {asio::ip::address_v4::loopback(), localPort_};
}

SenderSockets::Known* SenderSockets::find(const asio::ip::udp::endpoint& sender)
{
    const auto it = std::find_if(known_.begin(), known_.end(), [&](const Known& k) { return k.endpoint == sender; });
    return it == known_.end() ? nullptr : &*it;
}

void SenderSockets::remember(const Known& known)
{
    if (Known* existing = find(known.endpoint)) {
        *existing = known;
        return;
    }
    // When full, the entry checked longest ago makes room; its sender is merely asked about again.
    if (known_.size() >= kRemembered)
        known_.erase(std::min_element(known_.begin(), known_.end(),
                                      [](const Known& a, const Known& b) { return a.checked < b.checked; }));
    known_.push_back(known);
}

SenderSockets::Arrival SenderSockets::arrived(const asio::ip::udp::endpoint& sender)
{
    const auto now = Clock::now();
    std::optional<std::uint64_t> before;
    {
        std::lock_guard lock(lock_);
        if (const Known* known = find(sender)) {
            // Refusals are remembered too, so a refused sender does not cost a new question for
            // each datagram.
            if (now - known->checked < recheck_)
                return known->admitted ? Arrival::Served : Arrival::Refused;
            if (known->admitted)
                before = known->socket;
        }
    }
    // Asked outside the lock: the replies to other senders need not wait for it.
    const std::optional<std::uint64_t> socket = admission_.admittedSender(localFor(sender), sender);
    std::lock_guard lock(lock_);
    remember({sender, socket.has_value(), socket.value_or(0), now});
    if (!socket)
        return Arrival::Refused;
    // With socket 71 known and 84 found, the endpoint has changed hands: Replaced. A sender
    // unknown or refused before is Served.
    return before && *before != *socket ? Arrival::Replaced : Arrival::Served;
}

bool SenderSockets::stillThere(const asio::ip::udp::endpoint& sender)
{
    const auto now = Clock::now();
    std::optional<std::uint64_t> served;
    {
        std::lock_guard lock(lock_);
        if (const Known* known = find(sender)) {
            if (!known->admitted)
                return false;
            if (now - known->checked < recheck_)
                return true;
            served = known->socket;
        }
    }
    // One forgotten among many is looked at as a new sender.
    if (!served)
        return arrived(sender) != Arrival::Refused;
    const std::optional<std::uint64_t> socket = admission_.senderSocket(localFor(sender), sender);
    std::lock_guard lock(lock_);
    Known* known = find(sender);
    // Finding no socket counts as a difference. The entry goes only if it still names the old
    // socket: arrived() may have stored a newer one while the lock was free.
    if (socket != served) {
        if (known && known->socket == *served)
            known_.erase(known_.begin() + (known - known_.data()));
        return false;
    }
    // The entry may have been pushed out meanwhile; the answer holds all the same.
    if (known)
        known->checked = now;
    return true;
}

} // namespace linkvane::relay
