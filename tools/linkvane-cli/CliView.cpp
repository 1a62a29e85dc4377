/*
 * Turns the tunnel control's callbacks into output for the one watched device. Each tunnel kind
 * remembers the state last written, so a repeated state writes nothing. A tunnel failure is
 * written at once and also marked, and the next state change written for that kind carries the
 * mark.
 */
#include "CliView.h"

namespace linkvane::cli {

CliView::CliView(Output& output, std::string username, WipedString password)
    : output_(output), username_(std::move(username)), password_(std::move(password))
{
}

void CliView::appendDiagnostic(const std::string& line)
{
    output_.diagnostic(line);
}

void CliView::updateDeviceState(std::int32_t devid)
{
    const service::TQVLDevice* device = control ? control->findDevice(devid) : nullptr;
    if (!device || devid != watchedDevice)
        return;
    writeState(devid, relay::TunnelKind::Knx, device->knx_con, shownKnx_);
    writeState(devid, relay::TunnelKind::Web, device->www_con, shownWeb_);
}

void CliView::writeState(std::int32_t devid, relay::TunnelKind kind, const service::TunnelState& state, Shown& shown)
{
    if (state == shown.state)
        return;
    shown.state = state;
    output_.state(devid, kind, state, shown.failed);
    // The mark serves one written change; an unchanged state returns above and leaves it set.
    shown.failed = false;
}

void CliView::showTunnelFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason)
{
    // An unset watchedDevice equals no id, so nothing is written or kept until one is chosen.
    if (devid != watchedDevice)
        return;
    failure_ = reason;
    output_.failed(devid, kind, reason);
    (kind == relay::TunnelKind::Knx ? shownKnx_ : shownWeb_).failed = true;
}

void CliView::showClientFailure(std::int32_t devid, relay::TunnelKind kind, const std::string& reason)
{
    // The tunnel stays open: an event, not the failure that ends the program.
    if (devid == watchedDevice)
        output_.clientFailed(devid, kind, reason);
}

} // namespace linkvane::cli
