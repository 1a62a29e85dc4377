#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace linkvane::relay {

// The group whose members may run linkvane-port-helper where it is installed.
inline constexpr const char* kPortHelperGroup = "linkvane";

// The error of a user who may not run the helper: it is there, but only for the members of
// kPortHelperGroup.
std::error_code notInPortHelperGroup();

// The endpoint that linkvane-port-helper binds: 127.0.0.1:443.
bool portHelperServes(const std::string& address, std::uint16_t port);

// Runs linkvane-port-helper, found next to the running program or in ../libexec beside
// it, and takes the listening socket it hands over. Returns the descriptor, or nothing
// with error set to the helper's own failure (the bind's error), or to
// notInPortHelperGroup() when the helper is there but this user may not run it; nothing
// with error unchanged when there is no helper (on platforms other than Linux, always).
// Bounded by a few seconds.
std::optional<int> listenerFromPortHelper(std::error_code& error);

} // namespace linkvane::relay
