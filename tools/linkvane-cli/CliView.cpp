#include "CliView.h"

#include <iostream>

#include "PrintableText.h"

namespace linkvane::cli {

void say(const std::string& line)
{
    std::cout << printable(line) << std::endl;
}

CliView::CliView(std::string username, std::string password, bool showDiagnostics)
    : username_(std::move(username)), password_(std::move(password)), showDiagnostics_(showDiagnostics)
{
}

void CliView::appendDiagnostic(const std::string& line)
{
    // The first reason is the most telling: an answer that is no text is no array either.
    if (line == service::kListFailedLine && !listFailure_)
        listFailure_ = "an entry of the device list cannot be read; the list is incomplete";
    else if (line.starts_with(service::kNoListPrefix) && !listFailure_)
        listFailure_ = line.substr(std::string_view(service::kNoListPrefix).size());
    if (showDiagnostics_)
        say("diag " + line);
}

void CliView::updateDeviceState(std::int32_t devid)
{
    const service::TQVLDevice* device = control ? control->findDevice(devid) : nullptr;
    if (!device || devid != watchedDevice)
        return;
    printState(devid, "knx", device->knx_con, shownKnx_);
    printState(devid, "web", device->www_con, shownWeb_);
}

void CliView::printState(std::int32_t devid, const char* kind, service::TunnelState state,
                         service::TunnelState& shown)
{
    if (state == shown)
        return;
    shown = state;
    say("state " + std::to_string(devid) + " " + kind + " " + state.text());
}

void CliView::showTunnelFailure(std::int32_t, relay::TunnelKind, const std::string& reason)
{
    tunnelFailed_ = true;
    say("error: " + reason);
}

} // namespace linkvane::cli
