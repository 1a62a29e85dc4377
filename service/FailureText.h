#pragma once

#include <string>
#include <system_error>

#include "relay/TunnelTypes.h"
#include "service/SignInResult.h"

namespace linkvane::service {

// A few words for a service call that ended without an answer (its StatusCode), followed
// by the I/O error it failed with (ioError), if any, in brackets.
std::string describeCallFailure(int StatusCode, const std::error_code& ioError = {});

// What a sign-in call that ended without an answer (its StatusCode) means: the service
// was not reached or did not answer, or it answered with something other than the list.
SignInResult::Outcome signInFailureOutcome(int StatusCode);

// The I/O error of a call in a few words: the service's name not resolved, its
// certificate not trusted, the connection refused, timed out or ended, and so on.
std::string describeIoError(const std::error_code& ioError);

// Why a tunnel's local port or relay connection could not be opened; names the remedy
// for a port in use and for a port that needs privileges.
std::string describeTunnelOpenFailure(const std::error_code& error, int localPort);

// Why an open tunnel's relay connection was lost: the relay could not be reached,
// refused, did not answer, closed the connection or stopped answering.
std::string describeRelayFailure(const relay::RelayFailure& failure);

} // namespace linkvane::service
