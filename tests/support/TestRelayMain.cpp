// linkvane-test-relay: the test relay as a program, for the demo and manual checks.
// Accepts every tunnel with the given token and echoes its bytes (or, for a datagram
// tunnel, its frames); with --forward-udp it hands each datagram to a UDP server on
// 127.0.0.1 instead and frames the server's replies back; with --forward-tcp it joins
// each stream tunnel to a TCP server on 127.0.0.1; with --source it sends that many
// bytes on every tunnel instead of echoing; with --drop-later-connects it takes its first
// connection only and leaves every later connect unanswered. It listens on --port, or on
// any free port. To fail one client among others: --refuse-from N refuses connections
// from the Nth on (counting from 0), --close-unanswered-from N closes them before
// answering, and --accept N stops listening after N connections, so that a later connect
// is refused.
#include <iostream>
#include <string>

#include "TestRelay.h"
#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "common/StopSignal.h"

int main(int argc, char** argv)
{
    linkvane::ignoreBrokenPipes();
    linkvane::test::RelayScript script;
    script.then = linkvane::test::RelayScript::Then::Echo;
    script.recordLimit = 0;
    std::uint16_t port = 0;
    std::size_t acceptLimit = 0;
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i) {
        const std::string arg = argv[i];
        if (arg == "--token" && i + 1 < argc)
            script.token = argv[++i];
        else if (arg == "--source" && i + 1 < argc) {
            script.then = linkvane::test::RelayScript::Then::Source;
            script.sourceBytes = std::stoull(argv[++i]);
        } else if (arg == "--datagrams")
            script.frames = true;
        else if (arg == "--forward-udp" && i + 1 < argc) {
            script.frames = true;
            script.then = linkvane::test::RelayScript::Then::Hold;
            script.forwardUdpPort = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        } else if (arg == "--port" && i + 1 < argc)
            port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        else if (arg == "--drop-later-connects")
            script.later = linkvane::test::RelayScript::Later::Dropped;
        else if (arg == "--forward-tcp" && i + 1 < argc)
            script.forwardTcpPort = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        else if (arg == "--refuse-from" && i + 1 < argc)
            script.refuseFrom = std::stoul(argv[++i]);
        else if (arg == "--close-unanswered-from" && i + 1 < argc)
            script.closeBeforeAnswerFrom = std::stoul(argv[++i]);
        else if (arg == "--accept" && i + 1 < argc)
            acceptLimit = std::stoul(argv[++i]);
        else
            usable = false;
    }
    if (!usable || script.token.empty()) {
        std::cerr << "usage: linkvane-test-relay --token TOKEN [--source BYTES] [--datagrams] [--forward-udp PORT] "
                     "[--forward-tcp PORT] [--drop-later-connects] [--port PORT] [--refuse-from N] "
                     "[--close-unanswered-from N] [--accept N]\n";
        return 2;
    }
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);

    linkvane::test::TestRelay relay(script, port);
    std::cout << "relay 127.0.0.1:" << relay.port() << std::endl;

    const linkvane::StopSignalWatch stop(mainThread);
    if (acceptLimit != 0) {
        mainThread.serveUntil([&] { return stop.stopped() || relay.connectionCount() >= acceptLimit; });
        relay.stopAccepting();
    }
    mainThread.serveUntil([&] { return stop.stopped(); });
    return 0;
}
