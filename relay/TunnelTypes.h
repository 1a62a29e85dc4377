#pragma once

#include <system_error>

namespace linkvane::relay {

// What a tunnel carries. The values are the ones the service's tunnel calls use.
enum class TunnelKind { Knx = 1, Web = 2 };

// How a tunnel's local clients reach it: KNX over UDP is datagrams, the web and KNX over
// TCP are streams.
enum class Transport { Datagram, Stream };

// What a relay leg reports to the owner of its tunnel: Connected always before
// Disconnected (closed by this side, or after a refusal). Lost: the relay connection
// failed without this side closing it, and that leg's traffic no longer gets through: the
// datagram leg's connection ended for whatever reason, or a stream leg could not reach
// its relay or was refused by it (a stream leg that the relay ends after carrying its
// bytes is no loss). Whether the tunnel goes with it is its owner's call, from the leg's
// role and RelayFailure::lastLiveLeg. Lost comes at most once a leg, and never after this
// side has closed the leg.
enum class RelayEvent { Connected = 1, Disconnected = 2, Lost = 3 };

// Whose a relay leg is. The datagram tunnel's own leg, made when the tunnel opens, is the
// tunnel's: while it stands, traffic gets through. Every other leg serves one local
// client (a stream client, or a later KNX sender): its end is that client's.
enum class LegRole { Tunnel, Client };

// Why a relay leg was lost.
struct RelayFailure {
    enum class Cause {
        Unreachable, // the relay connect failed
        Refused,     // the relay answered with something other than its acceptance
        NoAnswer,    // the relay did not answer in time
        Ended,       // the connection ended: error holds how (eof: closed by the relay)
    };
    Cause cause = Cause::Ended;
    std::error_code error;
    // Whether, when it was lost, no other leg of its tunnel was starting or carrying
    // traffic: the loss leaves nothing of the tunnel that gets through. A leg whose tunnel
    // is not asked (a datagram tunnel's) counts as its tunnel's last.
    bool lastLiveLeg = true;
};

} // namespace linkvane::relay
