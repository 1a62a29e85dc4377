#pragma once

#include <string>
#include <system_error>

namespace linkvane::service {

// A few words for a service call that ended without an answer (its StatusCode), with
// why its connection could not be made when it could not (connectFailure).
std::string describeCallFailure(int StatusCode, const std::error_code& connectFailure = {});

// Why a connection to the service could not be made: its name not resolved, the
// connection refused, timed out, or its certificate not trusted.
std::string describeConnectFailure(const std::error_code& connectFailure);

// Why a tunnel's local port or relay connection could not be opened; names the remedy
// for a port in use and for a port that needs privileges.
std::string describeTunnelOpenFailure(const std::system_error& error, int localPort);

} // namespace linkvane::service
