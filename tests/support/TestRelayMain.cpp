// linkvane-test-relay: the test relay as a program, for the demo and manual checks.
// Accepts every tunnel with the given token and echoes its bytes.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <atomic>
#include <iostream>
#include <string>

#include "TestRelay.h"
#include "common/MainThread.h"

int main(int argc, char** argv)
{
    std::string token;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--token")
            token = argv[i + 1];
    if (argc != 3 || token.empty()) {
        std::cerr << "usage: linkvane-test-relay --token TOKEN\n";
        return 2;
    }
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);

    linkvane::test::RelayScript script;
    script.token = token;
    script.then = linkvane::test::RelayScript::Then::Echo;
    script.recordLimit = 0;
    linkvane::test::TestRelay relay(script);
    std::cout << "relay 127.0.0.1:" << relay.port() << std::endl;

    std::atomic<bool> stop{false};
    asio::io_context signals;
    asio::signal_set stopSignals(signals, SIGINT, SIGTERM);
    stopSignals.async_wait([&](std::error_code, int) {
        stop = true;
        mainThread.notifyWaiters();
    });
    std::thread signalThread([&] { signals.run(); });
    mainThread.waitUntil([&] { return stop.load(); });
    signalThread.join();
    return 0;
}
