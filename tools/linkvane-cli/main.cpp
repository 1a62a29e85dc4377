// linkvane-cli: signs in to the cloud service and lists the account's devices, or opens
// one tunnel of one device until interrupted; the same tunnel control as the window's.
#include <CLI/CLI.hpp>
#include <csignal>

#include "CliView.h"
#include "ExitCode.h"
#include "Output.h"
#include "PasswordSource.h"
#include "SignIn.h"
#include "TunnelSession.h"
#include "common/MainThread.h"
#include "common/StopSignal.h"
#include "http/DetachedWorkers.h"
#include "service/TunnelControl.h"

namespace {

using namespace linkvane;
using cli::ExitCode;

struct Options {
    std::string service = service::defaultServiceHost();
    std::string ca;
    int knxPort = service::TunnelControl::kDefaultKnxPort;
    int webPort = service::TunnelControl::kDefaultWebPort;
    std::string user;
    std::string passwordFile;
    bool json = false;
    std::string kind;
    std::int32_t device = 0;
    bool reconnect = false;
};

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

int run(const Options& options, const std::string& password, bool open)
{
#ifdef SIGPIPE
    // A tunnel that moves bytes into a socket its peer has just closed gets an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    MainThread mainThread;
    setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;
    const StopSignalWatch stop(mainThread);

    cli::Output output(options.json);
    cli::CliView view(output, options.user, password, open);
    service::TunnelControl control(view, options.knxPort, options.webPort, options.service);
    control.trustedCaFile = options.ca;
    view.control = &control;
    if (!open)
        return listDevices(mainThread, stop, control, view, output);
    const relay::TunnelKind kind = options.kind == "web" ? relay::TunnelKind::Web : relay::TunnelKind::Knx;
    cli::TunnelSession session(mainThread, stop, control, view, output, {options.device, kind, options.reconnect});
    return session.run();
}

} // namespace

// What can escape is a fault of the program itself (a bad option declaration, no memory): the
// abort that follows is the report it calls for, and a made-up exit code would hide it.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    Options options;
    CLI::App app("Signs in to the Quelvo Linkvane cloud service; lists the devices or opens one tunnel");
    app.add_option("--service", options.service, "service host, HOST[:PORT]")->capture_default_str();
    app.add_option("--ca", options.ca, "extra trusted CA certificate file")->check(CLI::ExistingFile);
    app.add_option("--knx-port", options.knxPort, "local port of the KNX tunnel")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--web-port", options.webPort, "local port of the web tunnel")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--user", options.user, "user name of the service account")->required();
    app.add_option("--password-file", options.passwordFile,
                   "file whose first line is the password (default: one line of standard input)")
        ->check(CLI::ExistingFile);
    app.add_flag("--json", options.json, "write one JSON object per line on standard output");
    CLI::App* list = app.add_subcommand("list", "print the account's devices");
    CLI::App* open = app.add_subcommand("open", "open one tunnel of a device until SIGINT or SIGTERM");
    open->add_option("kind", options.kind, "knx or web")->required()->check(CLI::IsMember({"knx", "web"}));
    open->add_option("id", options.device, "device id")->required();
    open->add_flag("--reconnect", options.reconnect,
                   "open the tunnel again whenever it fails or is lost, after a pause of 1 s doubling up to 60 s");
    app.require_subcommand(1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version are successes; every other parse error is a usage error.
        return app.exit(error) == 0 ? 0 : static_cast<int>(ExitCode::Usage);
    }

    const cli::PasswordResult password =
        options.passwordFile.empty() ? cli::passwordFromStandardInput() : cli::passwordFromFile(options.passwordFile);
    if (const auto* failure = std::get_if<cli::PasswordFailure>(&password)) {
        cli::Output(options.json).error({ExitCode::Usage, failure->reason}, true);
        return static_cast<int>(ExitCode::Usage);
    }
    return run(options, std::get<std::string>(password), open->parsed() && !list->parsed());
}
