#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace linkvane::service {

// The state of one tunnel of a device: off, requested (asked of the service, not open
// yet), or open on a local port.
class TunnelState {
public:
    enum class Phase { Off, Requested, Open };

    constexpr TunnelState() = default;

    static constexpr TunnelState off() { return {}; }
    static constexpr TunnelState requested() { return TunnelState(Phase::Requested, 0); }
    static constexpr TunnelState openOn(std::int32_t port) { return TunnelState(Phase::Open, port); }

    constexpr Phase phase() const { return phase_; }
    constexpr bool isOff() const { return phase_ == Phase::Off; }
    constexpr bool isRequested() const { return phase_ == Phase::Requested; }
    constexpr bool isOpen() const { return phase_ == Phase::Open; }
    // The local port of an open tunnel, 0 otherwise.
    constexpr std::int32_t port() const { return port_; }

    constexpr bool operator==(const TunnelState&) const = default;

    // "off", "requested" or "open PORT".
    std::string text() const
    {
        switch (phase_) {
        case Phase::Requested:
            return "requested";
        case Phase::Open:
            return "open " + std::to_string(port_);
        case Phase::Off:
            break;
        }
        return "off";
    }

    friend std::ostream& operator<<(std::ostream& out, const TunnelState& state) { return out << state.text(); }

private:
    constexpr TunnelState(Phase phase, std::int32_t port) : phase_(phase), port_(port) {}

    Phase phase_ = Phase::Off;
    std::int32_t port_ = 0;
};

} // namespace linkvane::service
