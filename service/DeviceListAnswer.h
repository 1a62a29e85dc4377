#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linkvane::service {

// One element of the list answer, read in member order name, sn, id, supports, connected.
// A name is kept to its first 256 characters and a serial number to its first 64, each
// followed by "…" when it was longer.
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
    // The answer opened as a list but nests deeper than any answer of the service may.
    bool tooDeep = false;
    // Why the answer is no device list, when it is not one.
    std::string notAList;
};

// The service's answer to a refused sign-in holds "- 106" somewhere and is no JSON array:
// an array is a device list, also when a name in it holds "- 106".
bool isLoginRefused(const std::string& text);

// Reads the answer in time linear in its length, keeping no more than its entries.
DeviceListAnswer readDeviceList(const std::string& text);

} // namespace linkvane::service
