// open-web-bench [ROUNDS]
//
// Time from a click that opens a device's web tunnel to the first byte of a local
// client's answer through it, against the same sequence made by hand: curl POSTs the
// open request to the test cloud service, then socat connects to the relay, writes the
// opening with the token and one byte, and reads the relay answer and the echoed byte.
// Both talk to the same local test cloud service and echoing test relay. Prints the
// median of each and their ratio.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "FreePort.h"
#include "TestClient.h"
#include "TestCloud.h"
#include "TestRelay.h"
#include "common/MainThread.h"
#include "service/ServiceRequest.h"
#include "service/TunnelAnswer.h"
#include "service/TunnelControl.h"
#include "http/DetachedWorkers.h"

namespace {

using namespace linkvane;
using bench::Clock;

constexpr std::int32_t kDevice = 11;
const std::string kUser = "installer.account@example-building.com";
const std::string kPassword = "c0rrect horse battery staple!";
// Bounds each single wait, not a whole round.
constexpr auto kPatience = std::chrono::seconds(20);

// Stands in for the window: hands the control its credentials, drops what would be displayed, and
// keeps the two things main needs, that the device list has come and the last failure's reason.
class SilentView : public service::TunnelView {
public:
    std::string usernameText() override { return kUser; }
    std::string passwordText() override { return kPassword; }
    void setConnectEnabled(bool) override {}
    void setErrorText(const std::string&) override {}
    void appendDiagnostic(const std::string&) override {}
    void updateDeviceList() override { listed = true; }
    void updateDeviceState(std::int32_t) override {}
    void showTunnelFailure(std::int32_t, relay::TunnelKind, const std::string& reason) override { failure = reason; }
    bool listed = false;
    std::string failure;
};

// Waits by serving the main thread's hand-offs, so that work handed over meanwhile still runs; a
// plain sleep would stall it. A timeout throws, which ends the benchmark through main's handler.
void await(const std::function<bool()>& done, const char* what)
{
    if (!mainThread().serveUntil(done, kPatience))
        throw std::runtime_error(std::string("timed out: ") + what);
}

// One round through the tunnel control: click, then a local client's byte comes back.
double linkvaneRound(service::TunnelControl& control, std::uint16_t webPort)
{
    // The clock starts before the click, so the request to the cloud service, the tunnel's opening
    // and the local connection all count.
    const auto start = Clock::now();
    control.ButtonClick(kDevice, relay::TunnelKind::Web);
    await([&] { return control.findDevice(kDevice)->www_con == service::TunnelState::openOn(webPort); },
          "web tunnel open");
    test::TestClient client(webPort);
    client.send("x");
    await([&] { return !client.received().empty(); }, "first byte through the tunnel");
    // Taken before the closing below, which is not part of the measured time.
    const double seconds = bench::secondsSince(start);
    client.close();
    // The second click on the same device and kind closes the tunnel again. Waiting until no call
    // is pending lets the next round start from a closed tunnel.
    control.ButtonClick(kDevice, relay::TunnelKind::Web);
    await([&] { return control.pendingCalls() == 0; }, "close answer");
    return seconds;
}

// Runs a command with its standard input and output on pipes; ends it when this goes.
class PipedProcess {
public:
    // Makes one pipe for each direction before the fork, so that parent and child both inherit
    // them. argv must hold at least the program's name, which execvp looks up in PATH.
    explicit PipedProcess(const std::vector<std::string>& argv)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("no pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // The child's standard input becomes the first pipe's reading end and its standard
            // output the second one's writing end; both survive the exec.
            dup2(in[0], 0);
            dup2(out[1], 1);
            // If the child kept this writing end of its own input, it would not see the input end
            // when the parent closes its side.
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (const auto& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when execvp fails. The parent notices later, when readExactly meets the
            // end of the output.
            _exit(127);
        }
        // The parent gives up the child's ends. While it held out[1] itself, a read from the child
        // could not report the end of the output.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~PipedProcess()
    {
        // Closing the pipes first gives the child the end of its input; waitpid then collects it,
        // so that no zombie is left behind after each round.
        close(toChild_);
        close(fromChild_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    void write(const std::string& bytes)
    {
        // A short write counts as a failure too, so the bytes go out in one piece or the round
        // ends.
        if (::write(toChild_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write to the child");
    }
    // Collects pieces until count bytes are there, as a pipe may deliver the relay's answer and
    // the echoed byte separately.
    std::string readExactly(std::size_t count)
    {
        std::string bytes;
        char buffer[256];
        while (bytes.size() < count) {
            // Never asks for more than is still missing: with 8 of 9 bytes read, it asks for 1.
            const ssize_t n = ::read(fromChild_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0)
                throw std::runtime_error("the child ended early");
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

// Returns all that the command writes to its standard output; the caller judges the text.
std::string runCapture(const std::string& command)
{
    // pclose as the deleter also waits for the command to end, on every way out.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run curl");
    std::string output;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop.
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    return output;
}

// The same round by hand: curl for the open request, socat through the relay.
double handRound(const test::TestCloud& cloud, const std::string& caFile)
{
    // Body and address are made before the clock starts, so the time covers the two programs,
    // their start-up included, and the reading of the answer.
    const std::string body = service::tunnelRequest(true, service::kCallWeb, kDevice, kUser, kPassword).body;
    const std::string url = service::serviceUrl(cloud.host(), service::kTunnelPath);
    const auto start = Clock::now();
    const service::TunnelAnswer answer = service::readTunnelAnswer(
        runCapture("curl -s --tlsv1.2 --cacert '" + caFile + "' --data-raw '" + body + "' " + url));
    if (answer.kind != service::TunnelAnswer::Kind::Relay)
        throw std::runtime_error("curl got no relay");
    PipedProcess socat({"socat", "-", "TCP:" + answer.host + ":" + std::to_string(answer.port)});
    // The opening and the payload byte go out together, without waiting for the relay's answer in
    // between.
    socat.write("V1CCT1" + answer.token + "x");
    // Eight bytes of relay answer, V1CCR200, and the echoed x make nine.
    const std::string reply = socat.readExactly(9);
    // Taken before socat is ended, which happens when this function returns.
    const double seconds = bench::secondsSince(start);
    if (reply != "V1CCR200x")
        throw std::runtime_error("unexpected relay reply");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::cerr << "usage: open-web-bench [ROUNDS]\n";
        return 2;
    }
    // Must be set before the first await, which serves this object.
    MainThread mainThread;
    setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;
    try {
        test::TestPki pki;
        test::RelayScript script;
        script.token = "TTTTTTT1";
        script.then = test::RelayScript::Then::Echo;
        script.notifyMainThread = false;
        test::TestRelay relay(script);
        test::CloudConfig config;
        // The relay has to be running by now, since the cloud service's configuration carries its
        // port.
        config.relayPort = relay.port();
        config.accounts.push_back({kUser, kPassword, {{kDevice, "Bench", "SN-BENCH"}}});
        test::TestCloud cloud(config, pki.localhost());

        SilentView view;
        const std::uint16_t webPort = test::freeLocalPort();
        service::TunnelControl control(view, service::TunnelControl::kDefaultKnxPort, webPort, cloud.host());
        control.trustedCaFile = pki.caFile().string();
        // Signs in once; the rounds share this sign-in, so its cost is in neither figure.
        control.ConnectButtonClick();
        await([&] { return view.listed; }, "sign-in");

        std::vector<double> ours;
        std::vector<double> hand;
        linkvaneRound(control, webPort); // warm-up: trusted roots loaded, threads started once
        handRound(cloud, pki.caFile().string());
        // Alternating the two ways lets a slow spell of the machine fall on both.
        for (int i = 0; i < rounds; ++i) {
            ours.push_back(linkvaneRound(control, webPort) * 1e6);
            hand.push_back(handRound(cloud, pki.caFile().string()) * 1e6);
        }
        // With 20 rounds percentile takes index 9 (0.5 * 19, cut down), the tenth smallest time.
        // The figures are in microseconds, hence the division by 1000 for printing.
        const double oursMedian = bench::percentile(ours, 50);
        const double handMedian = bench::percentile(hand, 50);
        std::printf("rounds        %d, interleaved, each a fresh open request and relay connection\n", rounds);
        std::printf("linkvane      %.1f ms median from the click to the first byte of a local client's answer\n",
                    oursMedian / 1000);
        std::printf("curl+socat    %.1f ms median for the open request by curl, then the relay by socat\n",
                    handMedian / 1000);
        std::printf("ratio         %.2f (linkvane / curl+socat, lower is faster)\n", oursMedian / handMedian);
        // A tunnel failure noted during any round makes the exit status 1, though the figures are
        // already printed.
        if (!view.failure.empty())
            throw std::runtime_error(view.failure);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
