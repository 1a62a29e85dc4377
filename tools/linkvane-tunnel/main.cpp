// linkvane-tunnel: opens one tunnel through the relay and reports its relay events,
// until interrupted.
#include <asio/error.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "common/StopSignal.h"
#include "relay/Log.h"
#include "relay/RemoteConnections.h"

namespace {

using namespace linkvane;

struct Options {
    std::string relayHost;
    int relayPort = 0;
    std::string token;
    std::string kind;
    std::optional<int> localPort;
    int device = 1;
    bool trace = false;
};

const char* const kUsage =
    "usage: linkvane-tunnel --relay HOST:PORT --token TOKEN --kind web|knx-tcp|knx-udp\n"
    "                       [--local-port N] [--device ID] [--trace]\n";

std::optional<int> parseNumber(const std::string& text, int low, int high)
{
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<Options> parse(int argc, char** argv, std::string& error)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--trace") {
            options.trace = true;
            continue;
        }
        const auto text = value();
        if (!text) {
            error = "missing value for " + arg;
            return std::nullopt;
        }
        if (arg == "--relay") {
            const auto colon = text->rfind(':');
            const auto port = colon == std::string::npos ? std::nullopt : parseNumber(text->substr(colon + 1), 1, 65535);
            if (!port || colon == 0) {
                error = "--relay wants HOST:PORT";
                return std::nullopt;
            }
            options.relayHost = text->substr(0, colon);
            options.relayPort = *port;
        } else if (arg == "--token") {
            options.token = *text;
        } else if (arg == "--kind") {
            options.kind = *text;
        } else if (arg == "--local-port") {
            options.localPort = parseNumber(*text, 1, 65535);
            if (!options.localPort) {
                error = "--local-port wants a port number";
                return std::nullopt;
            }
        } else if (arg == "--device") {
            const auto device = parseNumber(*text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            if (!device) {
                error = "--device wants a number";
                return std::nullopt;
            }
            options.device = *device;
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    if (options.relayHost.empty() || (options.kind != "web" && options.kind != "knx-tcp" && options.kind != "knx-udp")) {
        error = "--relay and --kind are required";
        return std::nullopt;
    }
    return options;
}

std::mutex outputLock;

void say(const std::string& line)
{
    std::lock_guard guard(outputLock);
    std::cout << line << std::endl;
}

std::string describe(const std::system_error& error, int port)
{
    const auto code = error.code();
    if (code == asio::error::address_in_use)
        return "local port " + std::to_string(port) + " is already in use";
    if (code == asio::error::access_denied)
        return "local port " + std::to_string(port) + " needs administrator privileges";
    return error.what();
}

} // namespace

int main(int argc, char** argv)
{
    ignoreBrokenPipes();
    std::string error;
    const auto options = parse(argc, argv, error);
    if (!options) {
        std::cerr << "linkvane-tunnel: " << error << "\n" << kUsage;
        return 2;
    }
    const bool web = options->kind == "web";
    const int proto = web ? 2 : 1;
    const bool streamed = options->kind != "knx-udp";
    const int localPort = options->localPort.value_or(web ? 443 : 3671);

    MainThread mainThread;
    setMainThread(&mainThread);
    if (options->trace)
        relay::setTraceSink([](const std::string& line) { say("trace " + line); });

    int status = 0;
    {
        relay::TRemoteConnections registry;
        try {
            registry.Connect(options->device, proto, options->relayHost, options->relayPort, streamed,
                             options->token, localPort, [](relay::TRemoteConnection& sender, int code) {
                                 say("event " + std::to_string(code) + " iid " + std::to_string(sender.iid));
                             });
            say("listening 127.0.0.1:" + std::to_string(localPort));
            waitForStopSignal(mainThread);
        } catch (const std::system_error& e) {
            std::cerr << "linkvane-tunnel: cannot open the tunnel: " << describe(e, localPort) << std::endl;
            status = 1;
        }
    }
    relay::setTraceSink({});
    return status;
}
