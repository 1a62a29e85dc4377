// linkvane-cli: signs in to the cloud service and lists the account's devices, or opens
// one tunnel of one device until interrupted; the same tunnel control as the window's.
#include <csignal>

#include "CliView.h"
#include "CommandLine.h"
#include "ExitCode.h"
#include "Output.h"
#include "PasswordSource.h"
#include "SignIn.h"
#include "TunnelSession.h"
#include "common/MainThread.h"
#include "common/PrivateMemory.h"
#include "common/StopSignal.h"
#include "http/DetachedWorkers.h"
#include "service/TunnelControl.h"

namespace {

using namespace linkvane;
using cli::ExitCode;
using cli::Options;

int listDevices(MainThread& mainThread, const StopSignalWatch& stop, service::TunnelControl& control,
                cli::CliView& view, cli::Output& output)
{
    const std::optional<service::SignInResult> result = cli::signInAndWait(mainThread, stop, control, view);
    if (!result) {
        output.interrupted(stop.signalNumber());
        return 128 + stop.signalNumber();
    }
    if (const std::optional<cli::Failure> failure = cli::signInFailure(*result)) {
        output.error(*failure, true);
        return static_cast<int>(failure->code);
    }
    for (const auto& device : control.devices())
        output.device(*device);
    // The devices that could be read are written; the list is still not what was asked for.
    if (!result->reason.empty()) {
        output.error({ExitCode::AnswerUnreadable, result->reason}, true);
        return static_cast<int>(ExitCode::AnswerUnreadable);
    }
    return static_cast<int>(ExitCode::Success);
}

int run(const Options& options, cli::WipedString password)
{
#ifdef SIGPIPE
    // A tunnel that moves bytes into a socket its peer has just closed gets an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    MainThread mainThread;
    setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;
    const StopSignalWatch stop(mainThread);

    cli::Output output(options.json, options.verbose);
    cli::CliView view(output, options.user, std::move(password));
    relay::RelayLimits relayLimits;
    relayLimits.localUsers = options.localUsers;
    service::TunnelControl control(view, options.knxPort, options.webPort, options.service, relayLimits);
    control.trustedCaFile = options.ca;
    view.control = &control;
    switch (options.command) {
    case Options::Command::List:
        return listDevices(mainThread, stop, control, view, output);
    case Options::Command::Open:
        break;
    }
    cli::TunnelSession session(mainThread, stop, control, view, output,
                               {options.device, options.kind, options.reconnect});
    return session.run();
}

} // namespace

// What can escape is a fault of the program itself (a bad option declaration, no memory): the
// abort that follows is the report it calls for, and a made-up exit code would hide it.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    // Before anything reads the password.
    keepMemoryPrivate();
    const std::variant<Options, cli::CommandLineDone> parsed = cli::parseCommandLine(argc, argv);
    if (const auto* done = std::get_if<cli::CommandLineDone>(&parsed))
        return done->status;
    const Options& options = std::get<Options>(parsed);

    cli::PasswordResult password =
        options.passwordFile.empty() ? cli::passwordFromStandardInput() : cli::passwordFromFile(options.passwordFile);
    if (const auto* failure = std::get_if<cli::PasswordFailure>(&password)) {
        cli::Output(options.json, options.verbose).error({ExitCode::Usage, failure->reason}, true);
        return static_cast<int>(ExitCode::Usage);
    }
    return run(options, std::move(std::get<cli::WipedString>(password)));
}
