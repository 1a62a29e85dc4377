#pragma once

#include <string>

namespace linkvane::cli {

// How linkvane-cli ends: the same code for the same failure on every platform. A signal
// that stops it before its first sign-in has ended gives 128 + the signal's number.
enum class ExitCode : int {
    Success = 0,
    // Bad options, no password, or no service to sign in to.
    Usage = 2,
    // The service refused the user name or password.
    SignInRefused = 3,
    // The service could not be reached, its certificate was not trusted, or it did not answer.
    ServiceUnreachable = 4,
    // The service answered, but not with a (whole) device list.
    AnswerUnreadable = 5,
    // The device is not in the list, offline, or without tunnels.
    DeviceUnusable = 6,
    // The tunnel was refused, its local port could not be bound, or it was lost.
    TunnelFailed = 7,
};

// Why a command ends without success, or why a step of it is tried again.
struct Failure {
    ExitCode code;
    std::string reason;
    // The reason has been written already, as the failure of the tunnel it ended.
    bool written = false;
};

// The code's name in JSON output ("sign-in-refused", ...).
const char* exitCodeName(ExitCode code);

} // namespace linkvane::cli
