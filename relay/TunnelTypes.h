#pragma once

namespace linkvane::relay {

// What a tunnel carries. The values are the ones the service's tunnel calls use.
enum class TunnelKind { Knx = 1, Web = 2 };

// How a tunnel's local clients reach it: KNX over UDP is datagrams, the web and KNX over
// TCP are streams.
enum class Transport { Datagram, Stream };

// What a relay leg reports to the owner of its tunnel, always Connected before
// Disconnected.
enum class RelayEvent { Connected = 1, Disconnected = 2 };

} // namespace linkvane::relay
