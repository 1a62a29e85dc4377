#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "relay/TunnelTypes.h"
#include "service/SignInResult.h"

namespace linkvane::service {

// What the tunnel control needs from its window. Every call comes on the main thread.
class TunnelView {
public:
    virtual ~TunnelView() = default;

    virtual std::string usernameText() = 0;
    virtual std::string passwordText() = 0;
    virtual void setConnectEnabled(bool enabled) = 0;
    virtual void setErrorText(const std::string& text) = 0;
    virtual void appendDiagnostic(const std::string& line) = 0;
    // Rebuilds the device panels from the control's devices and hides the sign-in panel.
    virtual void updateDeviceList() = 0;
    // Redraws one device; does nothing for an id without a record or a panel.
    virtual void updateDeviceState(std::int32_t devid) = 0;
    // A tunnel of devid could not be opened; the view shows the reason until the next
    // click on that device.
    virtual void showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason) = 0;
    // One local client's connection through devid's tunnel of that kind failed, and the
    // tunnel stays open; the device's record holds the reason as its news meanwhile, and
    // the redraw that follows shows it.
    virtual void showClientFailure(std::int32_t, relay::TunnelKind, const std::string&) {}
    // Opening a tunnel of another device has turned devid's tunnel of that kind off; the
    // view has been redrawn and tells the person, whose focus is elsewhere.
    virtual void tunnelTurnedOff(std::int32_t, relay::TunnelKind) {}
    // The number of local tools using devid's tunnel of that kind has changed.
    virtual void showLocalTools(std::int32_t, relay::TunnelKind, std::size_t) {}
    // A sign-in has ended, after the texts above have been set; once per sign-in.
    virtual void signInEnded(const SignInResult&) {}
    // The person signed out: the list is gone, and the sign-in form is shown again.
    virtual void showSignIn() {}
    // The one line about the last refresh of the list: why it failed, or empty once one
    // has succeeded.
    virtual void setRefreshText(const std::string&) {}
};

} // namespace linkvane::service
