#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "relay/TunnelTypes.h"

namespace linkvane::service {

inline constexpr const char* kDeviceListPath = "/hc2/getQVLDeviceList.php";
inline constexpr const char* kTunnelPath = "/hc2/QVLv2.php";

// The `call` tag of a tunnel request: which part of which tunnel its answer opens.
inline constexpr std::int32_t kCallWeb = 1;
inline constexpr std::int32_t kCallKnxDatagram = 2;
inline constexpr std::int32_t kCallKnxStream = 3;

// One request to the service: where it goes, its form body, and the tags its call carries
// (never sent) so that the answer finds its way back.
struct ServiceRequest {
    std::string path;
    std::string body;
    std::int32_t call = 0;
    std::int32_t devid = 0;
    // The tunnel the request opens or closes; none for the sign-in.
    std::optional<relay::TunnelKind> kind;
};

std::string serviceUrl(const std::string& serviceHost, const std::string& path);

// "username=...&password=...", both form-encoded.
std::string credentialsPart(const std::string& username, const std::string& password);

// Sign-in and device list.
ServiceRequest deviceListRequest(const std::string& username, const std::string& password);

// Opens (or closes) the tunnel part `call` (kCallWeb, kCallKnxDatagram, kCallKnxStream) of a device.
ServiceRequest tunnelRequest(bool open, std::int32_t call, std::int32_t devid, const std::string& username,
                             const std::string& password);

// The tunnel kind a `call` tag belongs to.
relay::TunnelKind kindOfCall(std::int32_t call);

} // namespace linkvane::service
