// linkvane-tunnel: opens one tunnel through the relay and reports its relay events (a
// lost relay with its reason), until interrupted.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "common/MainThread.h"
#include "common/PrivateMemory.h"
#include "common/ProjectVersion.h"
#include "common/StopSignal.h"
#include "relay/Log.h"
#include "relay/RemoteConnections.h"
#include "service/FailureText.h"

namespace {

using namespace linkvane;

// What the command line asks for. CLI11 writes most fields directly while parsing; relayHost,
// relayPort and the three durations in limits are filled in afterwards, from values that need
// splitting or converting first.
struct Options {
    std::string relayHost;
    int relayPort = 0;
    std::string token;
    std::string kind;
    // Stays empty when the option is not given, because the default depends on the tunnel kind,
    // which is known only after parsing.
    std::optional<int> localPort;
    int device = 1;
    bool trace = false;
    relay::RelayLimits limits;
};

// Held for one whole line, so that event and trace lines cannot mix if they come from different
// threads.
std::mutex outputLock;

void say(const std::string& line)
{
    std::lock_guard guard(outputLock);
    // The flush lets a program reading through a pipe see each event as it happens.
    std::cout << line << std::endl;
}

} // namespace

// What can escape is a fault of the program itself (a bad option declaration, no memory):
// the abort that follows is the report it calls for.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    // The relay token is a secret too.
    keepMemoryPrivate();
    Options options;
    std::string relay;
    CLI::App app("Opens one tunnel through a relay and reports its relay events until SIGINT or SIGTERM");
    app.set_version_flag("-V,--version", std::string("linkvane-tunnel ") + projectVersion(),
                         "print the version and exit");
    app.add_option("--relay", relay, "relay server, HOST:PORT")->required();
    app.add_option("--token", options.token, "token of the relay opening");
    app.add_option("--kind", options.kind, "tunnel kind")
        ->required()
        ->check(CLI::IsMember({"web", "knx-tcp", "knx-udp"}));
    app.add_option("--local-port", options.localPort, "local port (default: 443 for web, 3671 for KNX)")
        ->check(CLI::Range(1, 65535));
    app.add_option("--device", options.device, "device id the tunnel's events carry")->capture_default_str();
    app.add_flag("--trace", options.trace, "print every trace line");
    // CLI11 fills plain ints, so each duration is copied out here and back after parsing. Starting
    // from the values in limits makes the help show the real defaults, and an option left out
    // writes its own default back.
    int keepAliveIdle = static_cast<int>(options.limits.keepAlive.idle.count());
    int keepAliveInterval = static_cast<int>(options.limits.keepAlive.interval.count());
    int unacknowledged = static_cast<int>(options.limits.keepAlive.unacknowledged.count());
    app.add_option("--keepalive-idle", keepAliveIdle, "seconds a relay connection is idle before the first probe")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--keepalive-interval", keepAliveInterval, "seconds between probes")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--keepalive-probes", options.limits.keepAlive.probes,
                   "probes unanswered before the connection fails")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    app.add_option("--unacknowledged-limit", unacknowledged, "seconds sent bytes may stay unacknowledged")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    // Returns from main by itself for --help, --version and a rejected option, so the code below
    // sees only values that passed their checks.
    CLI11_PARSE(app, argc, argv);
    // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and 8080. A validator
    // returns an empty string for a good value; "host", ":8080", "host:" and "host:0" all end with
    // status 2.
    const auto colon = relay.rfind(':');
    if (colon == std::string::npos || colon == 0 || !CLI::Range(1, 65535)(relay.substr(colon + 1)).empty()) {
        std::cerr << "linkvane-tunnel: --relay wants HOST:PORT\n";
        return 2;
    }
    options.limits.keepAlive.idle = std::chrono::seconds(keepAliveIdle);
    options.limits.keepAlive.interval = std::chrono::seconds(keepAliveInterval);
    options.limits.keepAlive.unacknowledged = std::chrono::seconds(unacknowledged);
    options.relayHost = relay.substr(0, colon);
    options.relayPort = std::stoi(relay.substr(colon + 1));
    // "web" gives Web over Stream on port 443, "knx-tcp" gives Knx over Stream on 3671, and
    // "knx-udp" differs from that only in using Datagram.
    const bool web = options.kind == "web";
    const relay::TunnelKind kind = web ? relay::TunnelKind::Web : relay::TunnelKind::Knx;
    const relay::Transport transport =
        options.kind == "knx-udp" ? relay::Transport::Datagram : relay::Transport::Stream;
    const int localPort = options.localPort.value_or(web ? 443 : 3671);

    MainThread mainThread;
    setMainThread(&mainThread);
    // Set before the registry exists, so that opening the tunnel is traced too.
    if (options.trace)
        relay::setTraceSink([](const std::string& line) { say("trace " + line); });

    int status = 0;
    {
        // The inner block destroys the registry, and with it the callback's source, while
        // mainThread and the trace sink are still in place.
        relay::TRemoteConnections registry(options.limits);
        const std::error_code opened =
            registry.Connect(options.device, kind, options.relayHost, options.relayPort, transport, options.token,
                             localPort, [](relay::RelayLeg& sender, relay::RelayEvent event) {
                                 std::string line = "event " + std::to_string(static_cast<int>(event)) + " iid "
                                     + std::to_string(sender.number());
                                 // Only a lost relay has a reason to add; other events print just
                                 // their number and the leg's.
                                 if (event == relay::RelayEvent::Lost)
                                     line += " lost: " + service::describeRelayFailure(sender.failure());
                                 say(line);
                             });
        // A set error code means that no tunnel was opened: there is nothing to wait for, but the
        // cleanup below still runs.
        if (opened) {
            std::cerr << "linkvane-tunnel: cannot open the tunnel: "
                      << service::describeTunnelOpenFailure(opened, localPort) << std::endl;
            status = 1;
        } else {
            say("listening 127.0.0.1:" + std::to_string(localPort));
            waitForStopSignal(mainThread);
        }
    }
    // An empty function removes the sink, once the registry's own teardown has been traced.
    relay::setTraceSink({});
    return status;
}
