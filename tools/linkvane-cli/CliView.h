#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "service/TunnelControl.h"

namespace linkvane::cli {

// The tunnel control's view as lines on standard output, each flushed as it is printed
// and each one line, whatever the service's text holds.
class CliView : public service::TunnelView {
public:
    CliView(std::string username, std::string password, bool showDiagnostics);

    // The control whose records the view reads; set once the control is made.
    service::TunnelControl* control = nullptr;
    // Only this device's state changes are printed.
    std::optional<std::int32_t> watchedDevice;

    // The sign-in has ended: with the device list, or with errorText.
    bool signInEnded() const { return listed_ || connectEnabled_; }
    bool listed() const { return listed_; }
    const std::string& errorText() const { return errorText_; }
    // A tunnel could not be opened (its error line has been printed).
    bool tunnelFailed() const { return tunnelFailed_; }
    // Why the list answer held no device list, or only part of one.
    const std::optional<std::string>& listFailure() const { return listFailure_; }

    std::string usernameText() override { return username_; }
    std::string passwordText() override { return password_; }
    void setConnectEnabled(bool enabled) override { connectEnabled_ = enabled; }
    void setErrorText(const std::string& text) override { errorText_ = text; }
    void appendDiagnostic(const std::string& line) override;
    void updateDeviceList() override { listed_ = true; }
    void updateDeviceState(std::int32_t devid) override;
    void showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason) override;

private:
    void printState(std::int32_t devid, const char* kind, service::TunnelState state, service::TunnelState& shown);

    const std::string username_;
    const std::string password_;
    const bool showDiagnostics_;
    bool connectEnabled_ = false;
    bool listed_ = false;
    bool tunnelFailed_ = false;
    std::string errorText_;
    std::optional<std::string> listFailure_;
    service::TunnelState shownKnx_;
    service::TunnelState shownWeb_;
};

// Prints one line, its control characters escaped, and flushes it.
void say(const std::string& line);

} // namespace linkvane::cli
