#include "service/TunnelControl.h"

namespace linkvane::service {

TunnelControl::TunnelControl(TunnelView& view, int knxLocalPort, int webLocalPort, std::string serviceHost)
    : view_(view), knxLocalPort_(knxLocalPort), webLocalPort_(webLocalPort), serviceHost_(std::move(serviceHost)),
      registry_(std::make_unique<relay::TRemoteConnections>(this))
{
}

TunnelControl::~TunnelControl()
{
    closeAll();
}

void TunnelControl::ConnectButtonClick() {}
void TunnelControl::listLoaded(http::THTTPcall*, int, int, bool, const std::string&) {}
void TunnelControl::ButtonClick(std::int32_t, std::int32_t) {}
void TunnelControl::ConnectProto(int, std::int32_t) {}
void TunnelControl::DisconnectProto(int, std::int32_t) {}
void TunnelControl::QVLcallReturned(http::THTTPcall*, int, int, bool, const std::string&) {}
void TunnelControl::QVLpart2Returned(relay::TRemoteConnection&, int) {}
void TunnelControl::updateDeviceStateSync(std::int32_t) {}

TQVLDevice* TunnelControl::findDevice(std::int32_t devid)
{
    TQVLDevice* found = nullptr;
    for (const auto& device : devicelist)
        if (device->id == devid)
            found = device.get();
    return found;
}

void TunnelControl::closeAll()
{
    registry_.reset();
    httpcalls.clear();
}

} // namespace linkvane::service
