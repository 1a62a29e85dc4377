#pragma once

#include <string>

#include "CloudService.h"

namespace linkvane::test {

// Reads the test cloud's accounts and relay from JSON text:
// {"accounts": [{"username": U, "password": P, "devices": [{"id": N, "name": S, "sn": S,
//   "supports": N, "connected": N}]}], "relay": "HOST:PORT", "tokenLength": N,
//  "relays": {"web": "HOST:PORT", "knx": "HOST:PORT", "knx-stream": "HOST:PORT"}}
// Throws std::runtime_error (with the reason) for text it cannot use.
CloudConfig readCloudConfig(const std::string& text);

// Reads "HOST:PORT"; throws std::runtime_error for anything else.
std::pair<std::string, std::uint16_t> parseHostPort(const std::string& hostPort);
// Sets the relay from "HOST:PORT"; throws std::runtime_error for anything else.
void setRelay(CloudConfig& config, const std::string& hostPort);

} // namespace linkvane::test
