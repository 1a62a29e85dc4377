// linkvane-test-cloud: the test cloud service as a program, for the demo and the tool
// tests. Serves with the certificate it is given, or makes its own certificate authority
// and prints "ca FILE" (the CA certificate to trust); prints "service 127.0.0.1:PORT", and
// serves until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CloudConfigFile.h"
#include "TestCloud.h"
#include "common/MainThread.h"
#include "common/StopSignal.h"

// Returns 2 when the configuration can't be used, the parser's own code when the command line ends
// the run, and 0 after a stop signal.
int main(int argc, char** argv)
{
    CLI::App app("The test cloud service: accounts, devices and relay addresses over HTTPS on 127.0.0.1");
    std::string configFile;
    std::string relay;
    std::uint16_t port = 0;
    app.add_option("--config", configFile, "JSON file with the accounts, their devices and the relay")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--relay", relay, "HOST:PORT of the relay, in place of the file's");
    app.add_option("--port", port, "port to listen on (default: any free one)");
    std::vector<std::string> heldDevices;
    app.add_option("--hold-device", heldDevices, "take this device's tunnel requests in and never answer them");
    std::vector<std::string> refusedDevices;
    app.add_option("--refuse-device", refusedDevices,
                   "refuse this device's tunnel requests (\"Error: the relay is busy\")");
    linkvane::test::TlsIdentity identity;
    app.add_option("--certificate", identity.certificate,
                   "server certificate (PEM) to serve with, in place of one from a CA of its own")
        ->check(CLI::ExistingFile);
    app.add_option("--key", identity.key, "the certificate's private key (PEM)")->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    linkvane::test::CloudConfig config;
    try {
        std::ifstream in(configFile);
        std::stringstream text;
        text << in.rdbuf();
        config = linkvane::test::readCloudConfig(text.str());
        // Applied inside the try block, so an exception over the relay's address is reported like
        // one from the file.
        if (!relay.empty())
            linkvane::test::setRelay(config, relay);
    } catch (const std::exception& error) {
        std::cerr << "linkvane-test-cloud: " << configFile << ": " << error.what() << std::endl;
        return 2;
    }
    // Set up before the cloud exists, because serve() calls mainThread() from connection threads.
    // Being declared earlier, it is also destroyed after the cloud.
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);

    // Kept until main ends, since it owns the directory with the CA file whose path is printed.
    std::unique_ptr<linkvane::test::TestPki> pki;
    // The two options work only as a pair: with just one of them given, both paths are replaced by
    // a generated identity.
    if (identity.certificate.empty() || identity.key.empty()) {
        pki = std::make_unique<linkvane::test::TestPki>();
        identity = pki->localhost();
        std::cout << "ca " << pki->caFile().string() << std::endl;
    }
    linkvane::test::TestCloud cloud(config, identity, port);
    for (const std::string& device : heldDevices) {
        linkvane::test::CloudReply never;
        never.noAnswer = true;
        cloud.service().script({{{"path", "/hc2/QVLv2.php"}, {"device", device}}, never});
    }
    // The refusal is in the body; the HTTP status is still 200.
    for (const std::string& device : refusedDevices)
        cloud.service().script(
            {{{"path", "/hc2/QVLv2.php"}, {"device", device}}, linkvane::test::reply(200, "Error: the relay is busy")});
    // Printed after the scripted replies are in place, so a caller that waits for this line meets
    // them from its first request. With port 0, host() gives the port really in use, and endl
    // flushes the line to a reader on a pipe.
    std::cout << "service " << cloud.host() << std::endl;
    linkvane::waitForStopSignal(mainThread);
    return 0;
}
