#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linkvane::service {

// One element of the list answer, read in member order name, sn, id, supports, connected.
struct DeviceEntry {
    std::string name;
    std::string sn;
    std::int32_t id = 0;
    std::int32_t supports = 0;
    std::int32_t connected = 0;
};

struct DeviceListAnswer {
    bool isArray = false;
    // Every element read before the first one that failed, skipped ones (empty sn) included.
    std::vector<DeviceEntry> entries;
    // Why reading stopped early, when it did.
    std::optional<std::string> error;
};

// The service's answer to a refused sign-in holds "- 106" somewhere and is no JSON array:
// an array is a device list, also when a name in it holds "- 106".
bool isLoginRefused(const std::string& text);

DeviceListAnswer readDeviceList(const std::string& text);

} // namespace linkvane::service
