/*
 * Decides whether a local peer may use a tunnel by looking up the user who owns its socket and
 * testing that user against the allowed ones. A peer that is already gone is turned away, while
 * one whose owner cannot be told is let in, with a notice printed the first time. The notice state
 * is shared between callers under notesLock_.
 */
#include "relay/PeerAdmission.h"

#include <cstdio>

#include "relay/Log.h"

namespace linkvane::relay {

PeerAdmission::PeerAdmission(LocalUsers users, LocalUserId self) : users_(std::move(users)), self_(std::move(self)) {}

bool PeerAdmission::admitsStreamPeer(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& peer)
{
    const PeerLookup lookup = lookUpStreamPeer(local, peer);
    switch (lookup.answer) {
    case PeerLookup::Answer::Found:
        return allows(lookup.peer, "connection", local.port());
    case PeerLookup::Answer::Gone:
        // Closed before it was looked at: nothing to serve.
        return false;
    case PeerLookup::Answer::Unknown:
        noteUnknown(lookup.why);
        return true;
    }
    return false;
}

// The result is the sender's socket number when its user is allowed, 0 when it is admitted with
// its owner unknown, and empty when the datagram is to be dropped. Callers must therefore test for
// a value, not for a number other than 0.
std::optional<std::uint64_t> PeerAdmission::admittedSender(const asio::ip::udp::endpoint& local,
                                                           const asio::ip::udp::endpoint& sender)
{
    const PeerLookup lookup = lookUpDatagramSender(local, sender);
    switch (lookup.answer) {
    case PeerLookup::Answer::Found:
        if (allows(lookup.peer, "datagram", local.port()))
            return lookup.peer.socket;
        return std::nullopt;
    case PeerLookup::Answer::Gone:
        // A sender that closed its socket at once (or one whose address another socket
        // answers for) cannot be told apart from a stranger: its datagram goes.
        return std::nullopt;
    case PeerLookup::Answer::Unknown:
        noteUnknown(lookup.why);
        return 0;
    }
    return std::nullopt;
}

// Makes the same lookup as admittedSender() but applies no user check and prints no notice, so a
// value here does not mean that the sender is admitted.
std::optional<std::uint64_t> PeerAdmission::senderSocket(const asio::ip::udp::endpoint& local,
                                                         const asio::ip::udp::endpoint& sender)
{
    const PeerLookup lookup = lookUpDatagramSender(local, sender);
    switch (lookup.answer) {
    case PeerLookup::Answer::Found:
        return lookup.peer.socket;
    case PeerLookup::Answer::Gone:
        return std::nullopt;
    case PeerLookup::Answer::Unknown:
        return 0;
    }
    return std::nullopt;
}

bool PeerAdmission::allows(const PeerSocket& peer, const char* what, std::uint16_t port)
{
    if (users_.allows(peer.owner, self_))
        return true;
    // The trace gets a line for each refusal; only the notice on standard error is limited.
    Log("local peer refused, its user: " + peer.owner);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(notesLock_);
    // An existing time is left as it is, so a user refused for the first time is reported at once.
    // Refusals within the pause return before the time is renewed, so the pause counts from the
    // last printed notice: with a pause of 10 s, refusals at 0, 6 and 12 s would print at 0 and
    // 12.
    auto [noted, first] = refusalNoted_.try_emplace(peer.owner, now);
    if (!first && now - noted->second < kRefusalNotePause)
        return false;
    noted->second = now;
    std::fprintf(stderr, "linkvane: refused a local %s to port %u from user %s: the tunnels serve only %s\n", what,
                 static_cast<unsigned>(port), localUserName(peer.owner).c_str(),
                 users_.allowed.empty() ? "the user who opened them" : "the user who opened them and those allowed");
    return false;
}

void PeerAdmission::noteUnknown(const std::string& why)
{
    std::lock_guard lock(notesLock_);
    if (unknownNoted_)
        return;
    unknownNoted_ = true;
    std::fprintf(stderr,
                 "linkvane: any local user can use the tunnels: which user a local peer is cannot be told (%s)\n",
                 why.c_str());
}

} // namespace linkvane::relay
