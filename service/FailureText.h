#pragma once

#include <string>
#include <system_error>

namespace linkvane::service {

// A few words for a service call that ended without an answer (its StatusCode).
std::string describeCallFailure(int StatusCode);

// Why a tunnel's local port or relay connection could not be opened; names the remedy
// for a port in use and for a port that needs privileges.
std::string describeTunnelOpenFailure(const std::system_error& error, int localPort);

} // namespace linkvane::service
