/*
 * Runs one sign-in to its end by serving the main thread until the view has a result, and sorts
 * that result into a failure or none.
 */
#include "SignIn.h"

namespace linkvane::cli {

std::optional<service::SignInResult> signInAndWait(MainThread& mainThread, const StopSignalWatch& stop,
                                                   service::TunnelControl& control, CliView& view)
{
    // A result left from an earlier sign-in would end the wait below at once.
    view.forgetSignIn();
    control.ConnectButtonClick();
    mainThread.serveUntil([&] { return view.signIn() || stop.stopped(); });
    // The signal wins even when a result has arrived too.
    return stop.stopped() ? std::nullopt : view.signIn();
}

std::optional<Failure> signInFailure(const service::SignInResult& result)
{
    using Outcome = service::SignInResult::Outcome;
    switch (result.outcome) {
    case Outcome::Listed:
        return std::nullopt;
    case Outcome::Refused:
        return Failure{ExitCode::SignInRefused, result.reason};
    case Outcome::Unreachable:
        return Failure{ExitCode::ServiceUnreachable, result.reason};
    case Outcome::Unreadable:
        return Failure{ExitCode::AnswerUnreadable, result.reason};
    case Outcome::NotConfigured:
        break;
    }
    return Failure{ExitCode::Usage, "no service is given: name one with --service"};
}

} // namespace linkvane::cli
