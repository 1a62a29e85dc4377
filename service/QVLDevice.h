#pragma once

#include <cstdint>
#include <string>

namespace linkvane::service {

// Tunnel states of knx_con and www_con: off, requested, or (above 0) open on that local port.
inline constexpr std::int32_t kTunnelOff = 0;
inline constexpr std::int32_t kTunnelRequested = -1;

// Tunnel kinds, as the call tags and the registry use them.
inline constexpr int kProtoKnx = 1;
inline constexpr int kProtoWeb = 2;

// One device of the account, as the service lists it, with the state of its two tunnels.
struct TQVLDevice {
    std::int32_t id = 0;
    std::int32_t supports = 0;
    std::int32_t connected = 0;
    std::string name;
    std::string sn;
    bool todel = false;
    std::int32_t knx_con = 0;
    std::int32_t www_con = 0;
    std::int32_t knx_conport = 0;
    std::int32_t www_conport = 0;
};

} // namespace linkvane::service
