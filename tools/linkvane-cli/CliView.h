#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Output.h"
#include "WipedString.h"
#include "service/TunnelControl.h"

namespace linkvane::cli {

// The tunnel control's view for the command line: the sign-in's result and one device's
// tunnels, each change written to the output as it happens.
class CliView : public service::TunnelView {
public:
    // The password is kept here alone, and wiped when the view goes.
    CliView(Output& output, std::string username, WipedString password);

    // The control whose records the view reads; set once the control is made.
    service::TunnelControl* control = nullptr;
    // Only this device's state changes are written.
    std::optional<std::int32_t> watchedDevice;

    // How the last sign-in ended; none while it goes on.
    const std::optional<service::SignInResult>& signIn() const { return signIn_; }
    void forgetSignIn() { signIn_.reset(); }
    // Why the watched device's tunnel of that kind failed since the last forgetFailure().
    const std::optional<std::string>& failure() const { return failure_; }
    void forgetFailure() { failure_.reset(); }

    std::string usernameText() override { return username_; }
    std::string passwordText() override { return password_.text(); }
    void setConnectEnabled(bool) override {}
    void setErrorText(const std::string&) override {}
    void appendDiagnostic(const std::string& line) override;
    void updateDeviceList() override {}
    void updateDeviceState(std::int32_t devid) override;
    void showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason) override;
    void showClientFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason) override;
    void signInEnded(const service::SignInResult& result) override { signIn_ = result; }

private:
    struct Shown {
        service::TunnelState state;
        bool failed = false;
    };

    void writeState(std::int32_t devid, relay::TunnelKind kind, const service::TunnelState& state, Shown& shown);

    Output& output_;
    const std::string username_;
    const WipedString password_;
    std::optional<service::SignInResult> signIn_;
    std::optional<std::string> failure_;
    Shown shownKnx_;
    Shown shownWeb_;
};

} // namespace linkvane::cli
