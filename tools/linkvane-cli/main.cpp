// linkvane-cli: signs in to the cloud service and lists the account's devices, or opens
// one tunnel of one device until interrupted; the same tunnel control as the window's.
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <iostream>

#include "CliView.h"
#include "PasswordSource.h"
#include "common/MainThread.h"
#include "common/StopSignal.h"
#include "service/TunnelControl.h"
#include "http/DetachedWorkers.h"

namespace {

using namespace linkvane;
using cli::say;

constexpr auto kCloseAnswerWait = std::chrono::milliseconds(2000);

struct Options {
    std::string service = service::defaultServiceHost();
    std::string ca;
    int knxPort = service::TunnelControl::kDefaultKnxPort;
    int webPort = service::TunnelControl::kDefaultWebPort;
    std::string user;
    std::string passwordFile;
    std::string kind;
    std::int32_t device = 0;
};

void printDevices(const service::TunnelControl& control)
{
    for (const auto& device : control.devices())
        say("device " + std::to_string(device->id) + " connected=" + std::to_string(device->connected) + " supports="
            + std::to_string(device->supports) + " sn=" + device->sn + " name=" + device->name);
}

// Why the device cannot have a tunnel, or nothing when it can.
std::optional<std::string> unusable(service::TunnelControl& control, std::int32_t devid)
{
    const service::TQVLDevice* device = control.findDevice(devid);
    const std::string name = "device " + std::to_string(devid);
    if (!device)
        return name + " is not in the list";
    if (device->connected != 1)
        return name + " is offline";
    if (device->supports <= 1)
        return name + " does not support tunnels";
    return std::nullopt;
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

    cli::CliView view(options.user, password, open);
    service::TunnelControl control(view, options.knxPort, options.webPort, options.service);
    control.trustedCaFile = options.ca;
    view.control = &control;

    control.ConnectButtonClick();
    mainThread.waitUntil([&] { return view.signInEnded() || stop.stopped(); });
    if (!view.listed()) {
        if (!view.signInEnded()) {
            // As a shell reports a program ended by a signal.
            say("error: the sign-in was interrupted by signal " + std::to_string(stop.signalNumber()));
            return 128 + stop.signalNumber();
        }
        if (view.errorText() == "Login failed.")
            say(view.errorText());
        else
            say("error: " + (view.listFailure() ? *view.listFailure() : view.errorText()));
        return 1;
    }
    if (!open) {
        printDevices(control);
        if (view.listFailure()) {
            say("error: " + *view.listFailure());
            return 1;
        }
        return 0;
    }
    if (const auto why = unusable(control, options.device)) {
        say("error: " + *why);
        return 1;
    }
    const relay::TunnelKind kind = options.kind == "web" ? relay::TunnelKind::Web : relay::TunnelKind::Knx;
    view.watchedDevice = options.device;
    control.ButtonClick(options.device, kind);
    mainThread.waitUntil([&] { return stop.stopped() || view.tunnelFailed(); });
    control.DisconnectProto(kind, options.device);
    // As a second click does: the tunnel is off now.
    if (service::TQVLDevice* device = control.findDevice(options.device)) {
        device->tunnel(kind) = service::TunnelState::off();
        view.updateDeviceState(options.device);
    }
    mainThread.waitUntil([&] { return control.pendingCalls() == 0; }, kCloseAnswerWait);
    return view.tunnelFailed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app("Signs in to the Quelvo Linkvane cloud service; lists the devices or opens one tunnel");
    app.add_option("--service", options.service, "service host, HOST[:PORT]")->capture_default_str();
    app.add_option("--ca", options.ca, "extra trusted CA certificate file")->check(CLI::ExistingFile);
    app.add_option("--knx-port", options.knxPort, "local port of the KNX tunnel")->check(CLI::Range(1, 65535))->capture_default_str();
    app.add_option("--web-port", options.webPort, "local port of the web tunnel")->check(CLI::Range(1, 65535))->capture_default_str();
    app.add_option("--user", options.user, "user name of the service account")->required();
    app.add_option("--password-file", options.passwordFile,
                   "file whose first line is the password (default: one line of standard input)")
        ->check(CLI::ExistingFile);
    CLI::App* list = app.add_subcommand("list", "print the account's devices");
    CLI::App* open = app.add_subcommand("open", "open one tunnel of a device until SIGINT or SIGTERM");
    open->add_option("kind", options.kind, "knx or web")->required()->check(CLI::IsMember({"knx", "web"}));
    open->add_option("id", options.device, "device id")->required();
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);

    const cli::PasswordResult password = options.passwordFile.empty() ? cli::passwordFromStandardInput()
                                                                      : cli::passwordFromFile(options.passwordFile);
    if (const auto* failure = std::get_if<cli::PasswordFailure>(&password)) {
        say("error: " + failure->reason);
        return 1;
    }
    return run(options, std::get<std::string>(password), open->parsed() && !list->parsed());
}
