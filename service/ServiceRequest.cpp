#include "service/ServiceRequest.h"

#include "http/HTTPcall.h"

namespace linkvane::service {

std::string serviceUrl(const std::string& serviceHost, const std::string& path)
{
    return "https://" + serviceHost + path;
}

std::string credentialsPart(const std::string& username, const std::string& password)
{
    return "username=" + http::urlEncode(username) + "&password=" + http::urlEncode(password);
}

ServiceRequest deviceListRequest(const std::string& username, const std::string& password)
{
    return {kDeviceListPath, credentialsPart(username, password), 0, 0, std::nullopt};
}

relay::TunnelKind kindOfCall(std::int32_t call)
{
    return call == kCallWeb ? relay::TunnelKind::Web : relay::TunnelKind::Knx;
}

ServiceRequest tunnelRequest(bool open, std::int32_t call, std::int32_t devid, const std::string& username,
                             const std::string& password)
{
    // "connect" names the port of the tunnelled service on the device's side; the form
    // field "proto" is 2 only for the part that carries KNX datagrams.
    const char* servicePort = call == kCallWeb ? "443" : "3671";
    const char* formProto = call == kCallKnxDatagram ? "2" : "1";
    std::string body = credentialsPart(username, password);
    body += open ? "&connect=" : "&disconnect=";
    body += servicePort;
    body += "&device=" + std::to_string(devid) + "&proto=" + formProto;
    return {kTunnelPath, std::move(body), call, devid, kindOfCall(call)};
}

} // namespace linkvane::service
