/*
 * Gives each exit code the fixed word that names it in JSON error events.
 */
#include "ExitCode.h"

namespace linkvane::cli {

const char* exitCodeName(ExitCode code)
{
    switch (code) {
    case ExitCode::Success:
        return "success";
    case ExitCode::Usage:
        return "usage";
    case ExitCode::SignInRefused:
        return "sign-in-refused";
    case ExitCode::ServiceUnreachable:
        return "service-unreachable";
    case ExitCode::AnswerUnreadable:
        return "answer-unreadable";
    case ExitCode::DeviceUnusable:
        return "device-unusable";
    // Shares the return after the switch, which also answers for a value that matches no
    // enumerator.
    case ExitCode::TunnelFailed:
        break;
    }
    return "tunnel-failed";
}

} // namespace linkvane::cli
