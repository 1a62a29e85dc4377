// list-bench [RUNS]
//
// `linkvane-cli list` of 10,000, 100,000 and 190,000 devices from the test cloud service
// on 127.0.0.1 over TLS, against curl fetching the same answer from the same service in
// the same run (each the median of RUNS runs, default 3). Prints the wall times, their
// ratio, and the CLI's cost per device: over all of them (a fixed start-up cost weighs on
// the shortest list), and for the devices added since the size before, which stays flat
// when the reading is linear.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "BenchSupport.h"
#include "TestCloud.h"
#include "TestPki.h"
#include "common/BrokenPipe.h"
#include "common/MainThread.h"

namespace {

using linkvane::bench::Clock;
using linkvane::bench::secondsSince;

const std::string kUser = "installer";
const std::string kPassword = "c0rrect horse";

linkvane::test::CloudConfig accountWith(int devices)
{
    linkvane::test::CloudAccount account{kUser, kPassword, {}};
    account.devices.reserve(static_cast<std::size_t>(devices));
    for (int id = 1; id <= devices; ++id)
        account.devices.push_back({id, "Office building " + std::to_string(id) + " floor 3 east wing",
                                   "QV-2024-" + std::to_string(1000000 + id), 2, id % 3 ? 1 : 0});
    linkvane::test::CloudConfig config;
    config.accounts.push_back(std::move(account));
    return config;
}

// The median wall time of runs of a shell command, which must succeed.
double medianSeconds(const std::string& command, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        times.push_back(secondsSince(start));
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("failed: " + command);
    }
    return linkvane::bench::percentile(times, 50);
}

} // namespace

int main(int argc, char** argv)
{
    linkvane::ignoreBrokenPipes();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs <= 0) {
        std::cerr << "usage: list-bench [RUNS]\n";
        return 2;
    }
    // The test service tells waiters on the main thread of what it served.
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);
    try {
        linkvane::test::TestPki pki;
        const std::string ca = pki.caFile().string();
        const std::string passwordFile = pki.dir().write("password", kPassword + "\n").string();
        std::printf("%-8s %10s %10s %7s %14s %14s\n", "devices", "cli s", "curl s", "ratio", "cli us/device",
                    "us/added one");
        int lastDevices = 0;
        double lastSeconds = 0;
        for (const int devices : {10000, 100000, 190000}) {
            linkvane::test::TestCloud cloud(accountWith(devices), pki.localhost());
            const std::string cli = std::string(LINKVANE_CLI) + " --service " + cloud.host() + " --ca " + ca
                + " --user " + kUser + " --password-file " + passwordFile + " list >/dev/null";
            const std::string curl = "curl -s -S -f --cacert " + ca + " --data-urlencode username=" + kUser
                + " --data-urlencode 'password=" + kPassword + "' -o /dev/null https://" + cloud.host()
                + "/hc2/getQVLDeviceList.php";
            medianSeconds(curl, 1); // warm-up: the service's answer and the programs' pages
            const double curlSeconds = medianSeconds(curl, runs);
            const double cliSeconds = medianSeconds(cli, runs);
            std::printf("%-8d %10.3f %10.3f %7.2f %14.2f %14.2f\n", devices, cliSeconds, curlSeconds,
                        cliSeconds / curlSeconds, cliSeconds * 1e6 / devices,
                        (cliSeconds - lastSeconds) * 1e6 / (devices - lastDevices));
            lastDevices = devices;
            lastSeconds = cliSeconds;
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
