#pragma once

#include <cstdint>
#include <string>

#include "relay/TunnelTypes.h"
#include "service/TunnelState.h"

namespace linkvane::service {

using relay::TunnelKind;

// One device of the account, as the service lists it, with the state of its two tunnels.
struct TQVLDevice {
    std::int32_t id = 0;
    std::int32_t supports = 0;
    std::int32_t connected = 0;
    std::string name;
    std::string sn;
    bool todel = false;
    TunnelState knx_con;
    TunnelState www_con;
    std::int32_t knx_conport = 0;
    std::int32_t www_conport = 0;
    // Why the latest local client's connection through an open tunnel failed, while the
    // tunnel stayed open: until a later connection reaches the relay or the tunnel closes.
    std::string knx_clientFailure;
    std::string www_clientFailure;

    TunnelState& tunnel(TunnelKind kind) { return kind == TunnelKind::Knx ? knx_con : www_con; }
    const TunnelState& tunnel(TunnelKind kind) const { return kind == TunnelKind::Knx ? knx_con : www_con; }
    std::string& clientFailure(TunnelKind kind)
    {
        return kind == TunnelKind::Knx ? knx_clientFailure : www_clientFailure;
    }
    const std::string& clientFailure(TunnelKind kind) const
    {
        return kind == TunnelKind::Knx ? knx_clientFailure : www_clientFailure;
    }
};

} // namespace linkvane::service
