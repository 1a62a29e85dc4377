/*
 * Runs a TunnelControl against a local test cloud and a test relay, and checks what it shows, what
 * it asks of the service and which local ports it holds. A click changes the tunnel state at once,
 * while answers, listeners and relay events come later and are awaited with eventually.
 * RecordingView keeps what the control reported, the cloud keeps the requests, and the relay
 * echoes bytes, so a test can compare the three sides. Replies with a gate hold an answer back,
 * which fixes the order of events. A device can be looked up after a sign-in has filled the list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <asio/error.hpp>

#include "FreePort.h"
#include "TestClient.h"
#include "TestCloud.h"
#include "TestRelay.h"
#include "TestUdpClient.h"
#include "Waiting.h"
#include "service/FailureText.h"
#include "service/TunnelControl.h"

namespace linkvane::service {
namespace {

using test::CloudDevice;
using test::CloudReply;
using test::CloudRule;
using test::eventually;

// Devices 11 and 12 can be opened; there are two so that one can take over from the other. The two
// ids after them belong to devices whose tunnels cannot be opened.
constexpr std::int32_t kA = 11;
constexpr std::int32_t kB = 12;
constexpr std::int32_t kOffline = 13;
constexpr std::int32_t kUnsupported = 14;

const std::string kUser = "anna maria";
// Holds characters that form encoding has to change, and one character of three UTF-8 bytes.
// kCredentials below has its encoded form: '&' is %26, the blank '+', '+' %2B, '=' %3D and '%'
// %25. Change the two together, because the tests compare request bodies with kCredentials and cut
// its length off the front of them.
const std::string kPassword = "p&ss w+rd=%\xE2\x82\xAC";
const std::string kCredentials = "username=anna+maria&password=p%26ss+w%2Brd%3D%25%E2%82%AC";

constexpr TunnelState kOff = TunnelState::off();

TunnelState openOn(std::uint16_t port)
{
    return TunnelState::openOn(port);
}

std::string kindName(TunnelKind kind)
{
    return kind == TunnelKind::Knx ? "knx" : "web";
}

// The window's part, written down: what the control showed, in order.
class RecordingView : public TunnelView {
public:
    std::string usernameText() override { return username; }
    std::string passwordText() override { return password; }
    void setConnectEnabled(bool enabled) override { connectEnabled = enabled; }
    void setErrorText(const std::string& text) override { errorText = text; }
    void appendDiagnostic(const std::string& line) override { diagnostics.push_back(line); }
    // Counted because signIn waits for the number to rise: a rebuild is the sign that a list was
    // taken over.
    void updateDeviceList() override { ++listRebuilds; }
    void updateDeviceState(std::int32_t devid) override
    {
        // Copies the states as they are during the call, so the record tells what was drawn then
        // and not what the device became later. A device the control does not know is written down
        // as off for both kinds.
        const TQVLDevice* device = control ? control->findDevice(devid) : nullptr;
        redraws.push_back({devid, device ? device->knx_con : kOff, device ? device->www_con : kOff});
    }
    void showTunnelFailure(std::int32_t devid, TunnelKind kind, const std::string& reason) override
    {
        // Gives lines such as "11 web Error: relay busy", with id and kind in front, which the
        // tests compare or search.
        failures.push_back(std::to_string(devid) + " " + kindName(kind) + " " + reason);
    }
    void showClientFailure(std::int32_t devid, TunnelKind kind, const std::string& reason) override
    {
        clientFailures.push_back(std::to_string(devid) + " " + kindName(kind) + " " + reason);
    }
    void signInEnded(const SignInResult& result) override { signIns.push_back(result); }
    void setRefreshText(const std::string& text) override { refreshTexts.push_back(text); }
    void showSignIn() override { ++signInShown; }
    void tunnelTurnedOff(std::int32_t devid, TunnelKind kind) override
    {
        turnedOff.push_back(std::to_string(devid) + " " + kindName(kind));
    }

    int signInShown = 0;
    struct Redraw {
        std::int32_t devid;
        TunnelState knx;
        TunnelState web;
    };

    // Not owned. makeControl sets it once the control exists, and a test that destroys the control
    // has to clear it.
    TunnelControl* control = nullptr;
    std::string username = kUser;
    std::string password = kPassword;
    // Turns false while a sign-in runs, so its return to true is what tests wait for when the
    // sign-in is expected to fail.
    bool connectEnabled = true;
    std::string errorText;
    std::vector<std::string> diagnostics;
    int listRebuilds = 0;
    std::vector<Redraw> redraws;
    std::vector<std::string> failures;
    std::vector<std::string> clientFailures;
    std::vector<SignInResult> signIns;
    std::vector<std::string> refreshTexts;
    std::vector<std::string> turnedOff;
};

// The script that the other relay scripts start from. A local client gets its own bytes back, so a
// single "ping" shows that both directions work.
test::RelayScript echoRelay()
{
    test::RelayScript script;
    script.token = "12345678";
    script.then = test::RelayScript::Then::Echo;
    return script;
}

class TunnelControlTest : public ::testing::Test {
protected:
    // The script is a parameter because the relay is built in this initializer list: a derived
    // fixture that wants another relay has to hand its script over here and cannot change it in
    // its own body.
    explicit TunnelControlTest(test::RelayScript script = echoRelay())
        : relay(std::move(script)), cloud(config(relay.port()), pki.localhost())
    {
        makeControl(cloud.host());
    }

    // Static because it runs in the initializer list, while the cloud is still to be built. The
    // last two numbers of a device are supports and connected: 13 has 2 and 0, so it is offline,
    // and 14 has 1 and 1, so it is online but without the support a tunnel needs.
    static test::CloudConfig config(std::uint16_t relayPort)
    {
        test::CloudConfig config;
        config.relayPort = relayPort;
        config.accounts.push_back({kUser,
                                   kPassword,
                                   {{kA, "Alpha", "SN-A"},
                                    {kB, "Beta", "SN-B"},
                                    {kOffline, "Off", "SN-O", 2, 0},
                                    {kUnsupported, "Old", "SN-U", 1, 1}}});
        return config;
    }

    // Builds the control for a service host, with newly chosen local ports. A test may call it
    // again for another host; settings made on the earlier control, such as its timeouts, are gone
    // with it.
    void makeControl(const std::string& serviceHost)
    {
        // The old control goes first, with whatever it holds, before new ports are looked for.
        control.reset();
        knxPort = test::freeLocalTcpAndUdpPort();
        // A port just freed may be handed out again: the two tunnels need two.
        do
            webPort = test::freeLocalPort();
        while (webPort == knxPort);
        control = std::make_unique<TunnelControl>(view, knxPort, webPort, serviceHost);
        // The test cloud's certificate is checked against this CA. Without the file the service
        // counts as untrusted, which one row of SignInFailure relies on.
        control->trustedCaFile = pki.caFile().string();
        view.control = control.get();
    }

    void signIn()
    {
        // Waits for one more rebuild than there was before the click, so it also works for a
        // second sign-in. A failed ASSERT ends this helper but not the test that called it.
        const int rebuilds = view.listRebuilds;
        control->ConnectButtonClick();
        ASSERT_TRUE(eventually([&] { return view.listRebuilds > rebuilds; }));
    }

    // Signs in and opens device A's web tunnel.
    void openWebOfA()
    {
        signIn();
        clickWeb(kA);
        ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    }

    // The device must be in the list: findDevice returns null for one that is not, and the result
    // is used without a check. The same holds for web and state.
    TunnelState knx(std::int32_t devid) { return control->findDevice(devid)->knx_con; }
    TunnelState web(std::int32_t devid) { return control->findDevice(devid)->www_con; }
    void clickKnx(std::int32_t devid) { control->ButtonClick(devid, TunnelKind::Knx); }
    void clickWeb(std::int32_t devid) { control->ButtonClick(devid, TunnelKind::Web); }

    // The path and the body after the credentials of `count` requests from `from` on,
    // once they have arrived, sorted: each call has a connection of its own, so calls in
    // flight at once may arrive in any order.
    std::vector<std::string> requestTails(std::size_t from, std::size_t count)
    {
        // An EXPECT and not an ASSERT, so after a timeout the tails that did arrive are still
        // returned and show up in the caller's comparison.
        EXPECT_TRUE(eventually([&] { return cloud.requestCount() >= from + count; }))
            << cloud.requestCount() << " requests arrived, " << from + count << " awaited";
        std::vector<std::string> tails;
        const auto requests = cloud.service().requests();
        // Runs to the last request and not to from + count, so a request too many lands in the
        // result and fails the comparison. The min gives a body shorter than the credentials an
        // empty tail, where substr with a start past the end would throw.
        for (std::size_t i = from; i < requests.size(); ++i)
            tails.push_back(requests[i].path + " "
                            + requests[i].body.substr(std::min(kCredentials.size(), requests[i].body.size())));
        // Byte order puts 'Q' before 'g', so a line with /hc2/QVLv2.php stands ahead of one with
        // /hc2/getQVLDeviceList.php, whichever was sent first. Expected lists have to be written
        // in sorted order, and they say nothing about the order of arrival.
        std::sort(tails.begin(), tails.end());
        return tails;
    }

    // Bytes sent to a local TCP port come back through the echoing relay.
    void expectStreamCrosses(std::uint16_t port)
    {
        // Connects like a local program. The connection adds a leg at the relay, which matters in
        // tests that address relay connections by number.
        test::TestClient client(port);
        client.send("ping");
        EXPECT_TRUE(eventually([&] { return client.received() == "ping"; }));
    }

    // Sends one datagram to the KNX port and waits for its echo. The socket is new in each call,
    // so the first datagram it receives belongs to this call.
    void expectDatagramCrosses()
    {
        test::TestUdpClient tool;
        tool.sendTo(knxPort, "knx-frame");
        EXPECT_TRUE(eventually([&] { return !tool.received().empty() && tool.received()[0].bytes == "knx-frame"; }));
    }

    // Delays the answer to one matching request until openGate("held"). The answer is still the
    // service's own, so the tunnel could open normally after the gate. A second matching request
    // is not held.
    void hold(std::map<std::string, std::string> match)
    {
        CloudReply held;
        held.gate = "held";
        held.serviceAnswer = true;
        cloud.service().script({std::move(match), held, 1});
    }

    // Nothing of this program holds the port: no TCP listener, and a UDP socket that
    // shares nothing can bind it.
    bool portFree(std::uint16_t port)
    {
        // TCP comes first, since a listener can be found by connecting to it. UDP gives no such
        // sign, so the probe tries to bind the port, and the exception from a taken port is the
        // answer.
        if (listening(port))
            return false;
        try {
            asio::io_context io;
            asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // These take the kind as an argument, for tests whose rows run for KNX and web alike.
    void click(TunnelKind kind, std::int32_t devid) { control->ButtonClick(devid, kind); }
    TunnelState state(TunnelKind kind, std::int32_t devid) { return control->findDevice(devid)->tunnel(kind); }
    std::uint16_t portOf(TunnelKind kind) const { return kind == TunnelKind::Knx ? knxPort : webPort; }
    // The state the view last drew for a device's tunnel of that kind.
    TunnelState drawn(TunnelKind kind, std::int32_t devid)
    {
        // Goes back from the newest redraw, so the first match is the latest one. A device that
        // was never drawn counts as off.
        for (auto redraw = view.redraws.rbegin(); redraw != view.redraws.rend(); ++redraw)
            if (redraw->devid == devid)
                return kind == TunnelKind::Knx ? redraw->knx : redraw->web;
        return kOff;
    }

    // Connects for real, so on an open tunnel the probe is a local client like any other and can
    // start a relay leg.
    bool listening(std::uint16_t port)
    {
        try {
            test::TestClient probe(port);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // Construction follows this order: the relay's port and the certificate must exist before the
    // cloud is built from them. Destruction runs the other way, so the control goes before the
    // view it reports to and the servers it talks to.
    test::TestPki pki;
    test::TestRelay relay;
    test::TestCloud cloud;
    RecordingView view;
    std::unique_ptr<TunnelControl> control;
    std::uint16_t knxPort = 0;
    std::uint16_t webPort = 0;
};

TEST_F(TunnelControlTest, SignInRefusedThenAccepted)
{
    view.password = "wrong";
    control->ConnectButtonClick();
    // Checked right after the click with no waiting: the button is disabled in the click itself,
    // not when an answer comes.
    EXPECT_FALSE(view.connectEnabled);
    ASSERT_TRUE(eventually([&] { return view.errorText == "Login failed."; }));
    EXPECT_TRUE(view.connectEnabled);
    ASSERT_EQ(view.signIns.size(), 1u);
    EXPECT_EQ(view.signIns[0].outcome, SignInResult::Outcome::Refused);
    EXPECT_EQ(view.listRebuilds, 0);
    EXPECT_TRUE(control->devices().empty());

    view.password = kPassword;
    signIn();
    EXPECT_EQ(view.errorText, "");
    ASSERT_EQ(view.signIns.size(), 2u);
    EXPECT_TRUE(view.signIns[1].listed());
    EXPECT_EQ(view.signIns[1].reason, "");
    const auto requests = cloud.service().requests();
    // One request for each click; the refused one was not repeated.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/hc2/getQVLDeviceList.php");
    EXPECT_EQ(requests[1].body, kCredentials);
    ASSERT_EQ(control->devices().size(), 4u);
    EXPECT_EQ(control->devices()[0]->name, "Alpha");
    EXPECT_EQ(control->devices()[3]->supports, 1);
    EXPECT_EQ(view.diagnostics,
              (std::vector<std::string>{" Alpha 11 SN-A", " Beta 12 SN-B", " Off 13 SN-O", " Old 14 SN-U"}));
    EXPECT_EQ(control->pendingCalls(), 0u);
}

TEST_F(TunnelControlTest, SignInWithoutAServiceSaysSo)
{
    // With an empty host the sign-in ends within the click, so the checks below need no waiting
    // and the button is enabled again at once.
    makeControl("");
    control->ConnectButtonClick();
    EXPECT_EQ(view.errorText, "No service is configured in this build.");
    EXPECT_TRUE(view.connectEnabled);
    ASSERT_EQ(view.signIns.size(), 1u);
    EXPECT_EQ(view.signIns[0].outcome, SignInResult::Outcome::NotConfigured);
}

// Where the sign-in goes: the test service, or a place where no service answers.
enum class SignInPeer { Service, ClosedPort, SilentListener, UnresolvableName };

using Outcome = SignInResult::Outcome;

struct SignInFault {
    const char* name;
    SignInPeer peer;
    CloudReply reply; // the test service's answer
    // False clears the CA file, so the test service's certificate cannot be verified.
    bool trustCa;
    std::string errorPart;
    Outcome outcome;
};

class SignInFailure : public TunnelControlTest, public ::testing::WithParamInterface<SignInFault> {};

TEST_P(SignInFailure, SaysWhyAndEnablesConnectAgain)
{
    const SignInFault& fault = GetParam();
    asio::io_context io;
    // Takes the connection into its backlog and never says a word.
    asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    // Three of the peers need another host and so a new control. That is why the CA file and the
    // timeouts are set after the switch: set earlier, they would have stayed with the control that
    // was replaced.
    switch (fault.peer) {
    case SignInPeer::Service:
        cloud.service().script({{{"path", "/hc2/getQVLDeviceList.php"}}, fault.reply, 0});
        break;
    case SignInPeer::ClosedPort:
        // The port was free a moment ago and nobody listens on it, so the connection is refused at
        // once instead of being left waiting.
        makeControl("127.0.0.1:" + std::to_string(test::freeLocalPort()));
        break;
    case SignInPeer::SilentListener:
        makeControl("127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
        break;
    case SignInPeer::UnresolvableName:
        // Names under .invalid are reserved for names that must not resolve, so this fails in the
        // lookup, before a connection is tried.
        makeControl("nonexistent.invalid");
        break;
    }
    if (!fault.trustCa)
        control->trustedCaFile.clear();
    // Short enough to keep the silent rows quick, long enough for a loaded machine (Wine
    // included) to make a TLS connection.
    control->callTimeouts.connect = std::chrono::milliseconds(5000);
    control->callTimeouts.read = std::chrono::milliseconds(5000);
    control->ConnectButtonClick();
    // The click disabled the button, so its coming back marks the end of the sign-in.
    ASSERT_TRUE(eventually([&] { return view.connectEnabled; }));
    EXPECT_NE(view.errorText.find(fault.errorPart), std::string::npos) << view.errorText;
    // That text belongs to refused credentials; a fault of the service or the network must not
    // read like a wrong password.
    EXPECT_NE(view.errorText, "Login failed.");
    ASSERT_EQ(view.signIns.size(), 1u);
    EXPECT_EQ(view.signIns[0].outcome, fault.outcome);
    EXPECT_EQ(view.listRebuilds, 0);
    EXPECT_EQ(control->pendingCalls(), 0u);
}

// The two silent rows differ in how far they get. SilentListener never completes the TLS
// connection, so the service "cannot be reached"; silence() takes the request and sends nothing,
// so the service "did not answer". Both are Unreachable. An error status or a page that is no list
// did arrive, and counts as Unreadable.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInFailure,
    ::testing::Values(SignInFault{"Refused",
                                  SignInPeer::ClosedPort,
                                  {},
                                  true,
                                  "Sign-in failed: the service cannot be reached (the connection was refused).",
                                  Outcome::Unreachable},
                      SignInFault{"UntrustedCertificate", SignInPeer::Service, test::reply(200, "[]"), false,
                                  "Sign-in failed: the service cannot be reached (its certificate is not trusted).",
                                  Outcome::Unreachable},
                      SignInFault{"TimedOut",
                                  SignInPeer::SilentListener,
                                  {},
                                  true,
                                  "Sign-in failed: the service cannot be reached (the connection timed out).",
                                  Outcome::Unreachable},
                      SignInFault{"NameNotResolved",
                                  SignInPeer::UnresolvableName,
                                  {},
                                  true,
                                  "Sign-in failed: the service cannot be reached (its name could not be resolved).",
                                  Outcome::Unreachable},
                      SignInFault{"ErrorStatus", SignInPeer::Service, test::reply(500, "oops"), true, "error status",
                                  Outcome::Unreadable},
                      SignInFault{"NoAnswer", SignInPeer::Service, test::silence(), true,
                                  "Sign-in failed: the service did not answer (the connection timed out).",
                                  Outcome::Unreachable},
                      SignInFault{"NotAList", SignInPeer::Service, test::reply(200, "<html>maintenance</html>"), true,
                                  "Sign-in failed: the service's answer could not be read.", Outcome::Unreadable}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers that are no device list for their size or their nesting: the sign-in says why.
struct UnreadableList {
    const char* name;
    // A function and not a string, so that a body of some 64 MiB is built when its test runs and
    // not while the table is set up.
    std::function<std::string()> body;
    std::string errorText;
    std::string reason;
};

class UnreadableListAnswer : public TunnelControlTest, public ::testing::WithParamInterface<UnreadableList> {};

TEST_P(UnreadableListAnswer, FailsTheSignInWithItsReason)
{
    cloud.service().script({{{"path", "/hc2/getQVLDeviceList.php"}}, test::reply(200, GetParam().body()), 0});
    control->ConnectButtonClick();
    ASSERT_TRUE(eventually([&] { return view.connectEnabled; }));
    EXPECT_EQ(view.errorText, GetParam().errorText);
    ASSERT_EQ(view.signIns.size(), 1u);
    EXPECT_EQ(view.signIns[0].outcome, Outcome::Unreadable);
    EXPECT_EQ(view.signIns[0].reason, GetParam().reason);
    EXPECT_EQ(view.listRebuilds, 0);
}

// The limit is 64 MiB, 67108864 bytes. The first body has 67108865 blanks and two brackets, three
// bytes over, and is refused for its size. The second has 67108862 blanks and two braces, exactly
// the limit, so it is read and fails for being no array. The third is within the size but opens
// 16777216 arrays, far beyond the 16 levels allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableListAnswer,
    ::testing::Values(UnreadableList{"OverTheLimit", [] { return std::string(64 * 1024 * 1024 + 1, ' ') + "[]"; },
                                     "Sign-in failed: the service's answer is too large (over 64 MiB).",
                                     "the service's answer is too large (over 64 MiB)"},
                      UnreadableList{"AtTheLimit", [] { return std::string(64 * 1024 * 1024 - 2, ' ') + "{}"; },
                                     "Sign-in failed: the service's answer could not be read.",
                                     "the answer is not a JSON array"},
                      UnreadableList{"NestedTooDeep", [] { return std::string(16 * 1024 * 1024, '['); },
                                     "Sign-in failed: the service's answer could not be read.",
                                     "the answer is not a device list: it nests deeper than 16 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelControlTest, ARefreshAsksAsTheSignInDidAndMergesTheAnswer)
{
    // Before a sign-in there is nothing to refresh, so no call is started.
    control->refreshList();
    EXPECT_EQ(control->pendingCalls(), 0u);
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort) && control->pendingCalls() == 0; }))
        << testing::PrintToString(view.failures);
    // Devices 12 and 14 leave the list and 13 comes online, while A, whose tunnel is open, stays.
    cloud.service().setDevices(kUser, {{kA, "Alpha", "SN-A"}, {kOffline, "Off", "SN-O", 2, 1}});
    const std::size_t before = cloud.requestCount();
    const int rebuilds = view.listRebuilds;
    control->refreshList();
    // One refresh at a time.
    control->refreshList();
    ASSERT_TRUE(eventually([&] { return view.listRebuilds > rebuilds && control->pendingCalls() == 0; }));
    const auto requests = cloud.service().requests();
    // One request for two refreshList calls: the second was dropped while the first was under way,
    // and was not queued for later.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, "/hc2/getQVLDeviceList.php");
    EXPECT_EQ(requests.back().body, kCredentials);
    EXPECT_EQ(control->findDevice(kOffline)->connected, 1);
    EXPECT_EQ(control->findDevice(kB), nullptr);
    EXPECT_EQ(web(kA), openOn(webPort));
    // The empty text stands for success and takes away an earlier failure line. The sign-in count
    // stays at one, so a refresh is not reported as a sign-in.
    EXPECT_EQ(view.refreshTexts, (std::vector<std::string>{""}));
    EXPECT_EQ(view.signIns.size(), 1u);
}

struct RefreshFault {
    const char* name;
    CloudReply reply;
    std::string text;
};

class RefreshFailure : public TunnelControlTest, public ::testing::WithParamInterface<RefreshFault> {};

TEST_P(RefreshFailure, KeepsTheListAndItsTunnelsAndSaysWhy)
{
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort) && control->pendingCalls() == 0; }))
        << testing::PrintToString(view.failures);
    // Used up by one request, so the second refresh below gets the service's own answer.
    cloud.service().script({{{"path", "/hc2/getQVLDeviceList.php"}}, GetParam().reply, 1});
    const int rebuilds = view.listRebuilds;
    // Set by hand because a failed refresh must not touch the sign-in button. With the value
    // already true, a change could not be seen.
    view.connectEnabled = false;
    control->refreshList();
    ASSERT_TRUE(eventually([&] { return !view.refreshTexts.empty(); }));
    EXPECT_EQ(view.refreshTexts.back(), "The list could not be refreshed: " + GetParam().text);
    EXPECT_EQ(view.listRebuilds, rebuilds);
    EXPECT_EQ(view.errorText, "");
    EXPECT_FALSE(view.connectEnabled);
    EXPECT_EQ(control->devices().size(), 4u);
    EXPECT_EQ(web(kA), openOn(webPort));
    // The next good refresh takes the line away.
    control->refreshList();
    ASSERT_TRUE(eventually([&] { return view.listRebuilds > rebuilds; }));
    EXPECT_EQ(view.refreshTexts.back(), "");
}

// The deeply nested list gets the same text as the HTML page; the depth is not mentioned, unlike
// in the sign-in's reason. A refused password is reported as a failed refresh too, with the list
// and its tunnels kept.
INSTANTIATE_TEST_SUITE_P(Table, RefreshFailure,
                         ::testing::Values(RefreshFault{"ErrorStatus", test::reply(500, "oops"),
                                                        "the service answered with an error status"},
                                           RefreshFault{"NotAList", test::reply(200, "<html>maintenance</html>"),
                                                        "the service's answer is not a device list"},
                                           RefreshFault{"NestedTooDeep", test::reply(200, std::string(1000, '[')),
                                                        "the service's answer is not a device list"},
                                           RefreshFault{"PasswordRefused",
                                                        test::reply(200, "Error - 106 wrong password"),
                                                        "the service refused the user name or password"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelControlTest, MergeKeepsKnownRecordsAndClosesTheTunnelsOfRemovedOnes)
{
    cloud.service().setDevices(kUser, {{kA, "Alpha", "SN-A"}, {kB, "Beta", "SN-B"}});
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    clickKnx(kB);
    ASSERT_TRUE(eventually([&] { return knx(kB) == openOn(knxPort) && control->pendingCalls() == 0; }))
        << testing::PrintToString(view.failures);
    // Kept to compare addresses later: the merge must update B's record in place and not put an
    // equal one in its stead, since its open tunnel lives on in that record.
    const TQVLDevice* b = control->findDevice(kB);

    // A is gone, B has a new name, sn and supports, and 13 is new, as the first list did not have
    // it.
    cloud.service().setDevices(kUser, {{kB, "Beta 2", "SN-B2", 3, 1}, {kOffline, "Gamma", "SN-C", 2, 0}});
    const std::size_t before = cloud.service().requests().size();
    signIn();
    ASSERT_EQ(control->devices().size(), 2u);
    EXPECT_EQ(control->devices()[0].get(), b);
    EXPECT_EQ(b->name, "Beta 2");
    EXPECT_EQ(b->sn, "SN-B2");
    EXPECT_EQ(b->supports, 3);
    EXPECT_EQ(b->knx_con, openOn(knxPort));
    EXPECT_EQ(control->devices()[1]->name, "Gamma");
    EXPECT_EQ(control->devices()[1]->www_con, kOff);
    // A was closed before it went: its close request follows the list request.
    EXPECT_EQ(
        requestTails(before, 2),
        (std::vector<std::string>{"/hc2/QVLv2.php &disconnect=443&device=11&proto=1", "/hc2/getQVLDeviceList.php "}));
}

TEST_F(TunnelControlTest, AnElementWithoutIdEndsTheReadingAndRemovesTheRest)
{
    signIn();
    // The second entry has no id. Reading stops there, so 13 is not read although its own entry is
    // complete.
    cloud.service().script({{{"path", "/hc2/getQVLDeviceList.php"}},
                            test::reply(200,
                                        R"([{"name":"Alpha","sn":"SN-A","id":11,"supports":2,"connected":1},)"
                                        R"({"name":"Beta","sn":"SN-B","supports":2,"connected":1},)"
                                        R"({"name":"Off","sn":"SN-O","id":13,"supports":2,"connected":0}])"),
                            1});
    view.diagnostics.clear();
    // A partly read list still counts as a list: it is merged and rebuilt, which is what signIn
    // waits for, and the reason tells that it is incomplete.
    signIn();
    EXPECT_EQ(view.diagnostics, (std::vector<std::string>{" Alpha 11 SN-A", "JSON FAILED.."}));
    ASSERT_FALSE(view.signIns.empty());
    EXPECT_TRUE(view.signIns.back().listed());
    EXPECT_EQ(view.signIns.back().reason, "an entry of the device list cannot be read; the list is incomplete");
    // Alpha was the one entry read before the fault, so the merge dropped the other three records.
    ASSERT_EQ(control->devices().size(), 1u);
    EXPECT_EQ(control->devices()[0]->id, kA);
}

TEST_F(TunnelControlTest, ALongListGivesTheFirstEntriesADiagnosticLineEachAndCountsTheRest)
{
    // Tied to the constant, so the 500 entries left over stay right when the limit changes.
    const int count = static_cast<int>(kDiagnosedEntries) + 500;
    std::string list = "[";
    for (int id = 1; id <= count; ++id)
        list += std::string(id > 1 ? "," : "") + R"({"name":"D)" + std::to_string(id) + R"(","sn":"S)"
            + std::to_string(id) + R"(","id":)" + std::to_string(id) + R"(,"supports":2,"connected":1})";
    cloud.service().script({{{"path", "/hc2/getQVLDeviceList.php"}}, test::reply(200, list + "]"), 1});
    signIn();
    ASSERT_EQ(control->devices().size(), static_cast<std::size_t>(count));
    // One line for each of the first entries and one more that counts the rest. The limit is for
    // the diagnostics; the device list itself is not cut.
    ASSERT_EQ(view.diagnostics.size(), kDiagnosedEntries + 1);
    EXPECT_EQ(view.diagnostics.front(), " D1 1 S1");
    EXPECT_EQ(view.diagnostics[kDiagnosedEntries - 1],
              " D" + std::to_string(kDiagnosedEntries) + " " + std::to_string(kDiagnosedEntries) + " S"
                  + std::to_string(kDiagnosedEntries));
    EXPECT_EQ(view.diagnostics.back(), " ... and 500 more");
}

TEST_F(TunnelControlTest, AnAnswerThatIsNoArrayChangesNoRecordAndSaysSo)
{
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    // Cut off after a member name, so the text does not parse.
    cloud.service().script({{{"path", "/hc2/getQVLDeviceList.php"}}, test::reply(200, "[{\"name\": "), 1});
    view.diagnostics.clear();
    const int rebuilds = view.listRebuilds;
    // Clicked directly, since signIn waits for a rebuild that must not come here.
    control->ConnectButtonClick();
    ASSERT_TRUE(eventually([&] { return view.connectEnabled; }));
    EXPECT_EQ(view.errorText, "Sign-in failed: the service's answer could not be read.");
    EXPECT_EQ(view.listRebuilds, rebuilds);
    EXPECT_EQ(control->devices().size(), 4u);
    EXPECT_EQ(web(kA), openOn(webPort));
    // Only a diagnostic line says so (the command-line tool turns it into its error).
    EXPECT_EQ(view.diagnostics, (std::vector<std::string>{"no device list: the answer is not a JSON array"}));
}

// A sign-in that the service never answers can be cancelled: the call ends at once and
// the next sign-in works.
TEST_F(TunnelControlTest, ASignInUnderWayCanBeCancelled)
{
    cloud.service().script({{{"path", "/hc2/getQVLDeviceList.php"}}, test::silence(), 1});
    control->ConnectButtonClick();
    // The cancel has to meet a call in flight, so the request must have reached the service first.
    ASSERT_TRUE(eventually([&] { return cloud.requestCount() >= 1; }));
    EXPECT_TRUE(control->signingIn());
    EXPECT_FALSE(view.connectEnabled);
    control->cancelSignIn();
    // Read with no waiting: the cancel drops the call and enables the button before it returns,
    // and leaves the error text empty.
    EXPECT_FALSE(control->signingIn());
    EXPECT_EQ(control->pendingCalls(), 0u);
    EXPECT_TRUE(view.connectEnabled);
    EXPECT_EQ(view.errorText, "");
    EXPECT_EQ(view.listRebuilds, 0);
    // The silent reply was scripted for one request, so this one is answered.
    signIn();
    EXPECT_EQ(control->devices().size(), 4u);
}

// Signing out closes every tunnel (its port is free at once), forgets the list and the
// password, and shows the sign-in form; a new sign-in reads the password again.
TEST_F(TunnelControlTest, SigningOutClosesEveryTunnelAndForgetsTheList)
{
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    clickKnx(kB);
    // The listener is awaited as well, because the state can be open while the stream part is
    // still to come. Without the wait the check of the freed port might find nothing that had to
    // be closed.
    ASSERT_TRUE(eventually([&] { return knx(kB) == openOn(knxPort) && listening(knxPort); }));
    const std::size_t before = cloud.requestCount();
    control->signOut();
    EXPECT_EQ(view.signInShown, 1);
    EXPECT_TRUE(control->devices().empty());
    EXPECT_TRUE(portFree(webPort));
    EXPECT_TRUE(portFree(knxPort));
    // Each tunnel's close is told to the service.
    const auto tails = requestTails(before, 3);
    // Three closes for two tunnels: one for web and two for KNX, whose datagram and stream parts
    // are closed separately.
    EXPECT_EQ(std::count_if(tails.begin(), tails.end(),
                            [](const std::string& tail) { return tail.find("&disconnect=") != std::string::npos; }),
              3);
    // Nothing is asked for the list signed out of.
    const std::size_t calls = control->pendingCalls();
    // The close calls may still be pending, so the count is compared with its value just before
    // and not with zero.
    control->refreshList();
    EXPECT_EQ(control->pendingCalls(), calls);
    signIn();
    EXPECT_EQ(control->devices().size(), 4u);
}

TEST_F(TunnelControlTest, AnEmptyListIsAnAccountWithoutDevices)
{
    cloud.service().setDevices(kUser, {});
    // Returns because an empty array is a list like any other and is taken over with a rebuild.
    signIn();
    EXPECT_TRUE(control->devices().empty());
    EXPECT_EQ(view.errorText, "");
}

// True holds back the answer for the datagram part, false the one for the stream part.
class KnxOpen : public TunnelControlTest, public ::testing::WithParamInterface<bool> {};

// The part whose answer is held at the gate answers last.
TEST_P(KnxOpen, EitherAnswerOrderOpensBothPartsAndCarriesBytes)
{
    const bool datagramLast = GetParam();
    signIn();
    hold({{"connect", "3671"}, {"proto", datagramLast ? "2" : "1"}});
    clickKnx(kA);
    EXPECT_EQ(knx(kA), TunnelState::requested());
    EXPECT_EQ(control->connectedKNXdev, kA);
    // Counting starts at 1 because request 0 was the sign-in's. Both parts are asked for at once:
    // the second request does not wait for the first one's answer, which is held.
    EXPECT_EQ(requestTails(1, 2),
              (std::vector<std::string>{"/hc2/QVLv2.php &connect=3671&device=11&proto=1",
                                        "/hc2/QVLv2.php &connect=3671&device=11&proto=2"}));
    // The state follows the datagram part. When that part is late, the TCP listener is already up
    // and the state is still requested; when the stream part is late, the state is open and nobody
    // listens on TCP yet.
    if (datagramLast) {
        ASSERT_TRUE(eventually([&] { return listening(knxPort); }));
        EXPECT_EQ(knx(kA), TunnelState::requested());
    } else {
        ASSERT_TRUE(eventually([&] { return knx(kA) == openOn(knxPort); }));
        EXPECT_FALSE(listening(knxPort));
    }
    cloud.openGate("held");
    ASSERT_TRUE(
        eventually([&] { return knx(kA) == openOn(knxPort) && listening(knxPort) && control->pendingCalls() == 0; }));
    EXPECT_EQ(control->findDevice(kA)->knx_conport, knxPort);
    expectDatagramCrosses();
    expectStreamCrosses(knxPort);
    // Each relay leg opened with a token the service handed out for it (the legs of the
    // probes that saw the listener up may have closed before their opening was complete).
    const auto tokens = cloud.service().tokens();
    for (std::size_t i = 0; i < relay.connectionCount(); ++i) {
        const std::string opening = relay.connection(i).opening;
        // A probe may have left before its leg had sent the prefix and the whole token. Such a
        // short opening proves nothing and is passed over.
        if (opening.size() < std::string("V1CCT1").size() + tokens.at(0).size())
            continue;
        // Two open requests were answered, so there are two tokens. Either may appear, since the
        // order in which the requests reached the service is not fixed.
        EXPECT_TRUE(opening == "V1CCT1" + tokens.at(0) || opening == "V1CCT1" + tokens.at(1)) << opening;
    }
}

INSTANTIATE_TEST_SUITE_P(Order, KnxOpen, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DatagramLast" : "StreamLast"; });

TEST_F(TunnelControlTest, WebOpensAtOnceAndCarriesALocalClient)
{
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    EXPECT_EQ(control->findDevice(kA)->www_conport, webPort);
    // An open web tunnel is at first just a local listener: the relay is contacted when a client
    // connects, as the next two lines show.
    EXPECT_EQ(relay.connectionCount(), 0u);
    expectStreamCrosses(webPort);
    EXPECT_EQ(relay.connection(0).opening, "V1CCT1" + cloud.service().tokens().at(0));

    // A second click on an open tunnel closes it. The state changes within the click, while the
    // service is told by a request of its own.
    clickWeb(kA);
    EXPECT_EQ(web(kA), kOff);
    EXPECT_EQ(control->connectedWWWdev, std::nullopt);
    // Request 0 was the list and request 1 the opening, so number 2 is the close.
    EXPECT_EQ(requestTails(2, 1).back(), "/hc2/QVLv2.php &disconnect=443&device=11&proto=1");
    EXPECT_FALSE(listening(webPort));
    EXPECT_TRUE(eventually([&] { return control->pendingCalls() == 0; }));
    EXPECT_TRUE(view.failures.empty());
}

TEST_F(TunnelControlTest, EventsOfFreedRecordsAndClosingNeitherCrashNorHang)
{
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    std::vector<std::unique_ptr<test::TestClient>> clients;
    // Several clients with data under way, so that their events are likely to arrive while the
    // record is being removed.
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<test::TestClient>(webPort));
        clients.back()->send("x");
    }
    // A merge frees A's record while its relay legs hand their events over.
    cloud.service().setDevices(kUser, {{kB, "Beta", "SN-B"}});
    signIn();
    EXPECT_EQ(control->findDevice(kA), nullptr);
    EXPECT_FALSE(listening(webPort));
    // B uses the local port that A had, so this opening works only if the merge has closed A's
    // listener.
    clickWeb(kB);
    ASSERT_TRUE(eventually([&] { return web(kB) == openOn(webPort); }));
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<test::TestClient>(webPort));
        clients.back()->send("x");
    }
    // Closing everything while per-client threads are still handing events over.
    control.reset();
    // The view looks devices up through this pointer, so it must be cleared once the control is
    // gone.
    view.control = nullptr;
    // Destroying the control has to end the local connections too; a client left open would run
    // into the waiting time here.
    for (const auto& client : clients)
        EXPECT_TRUE(eventually([&] { return client->ended(); }));
    // An event that read its id from a freed record could cause a redraw for some other number.
    for (const auto& redraw : view.redraws)
        EXPECT_TRUE(redraw.devid == kA || redraw.devid == kB) << redraw.devid;
}

TEST_F(TunnelControlTest, SwitchingKnxClosesThePreviousDeviceFirst)
{
    signIn();
    clickKnx(kA);
    // Waits until no call is pending, so that the count taken next is at rest and the four
    // requests after it belong to the switch alone.
    ASSERT_TRUE(
        eventually([&] { return knx(kA) == openOn(knxPort) && listening(knxPort) && control->pendingCalls() == 0; }));
    const std::size_t before = cloud.service().requests().size();
    clickKnx(kB);
    // A KNX tunnel has two parts, so a switch makes four requests: two that open device 12 and two
    // that close device 11.
    EXPECT_EQ(requestTails(before, 4),
              (std::vector<std::string>{"/hc2/QVLv2.php &connect=3671&device=12&proto=1",
                                        "/hc2/QVLv2.php &connect=3671&device=12&proto=2",
                                        "/hc2/QVLv2.php &disconnect=3671&device=11&proto=1",
                                        "/hc2/QVLv2.php &disconnect=3671&device=11&proto=2"}));
    // A's datagram leg was disconnected: that event turned it off.
    EXPECT_EQ(knx(kA), kOff);
    EXPECT_EQ(control->connectedKNXdev, kB);
    ASSERT_TRUE(
        eventually([&] { return knx(kB) == openOn(knxPort) && listening(knxPort) && control->pendingCalls() == 0; }));
    expectDatagramCrosses();
}

TEST_F(TunnelControlTest, ASecondClickCancelsARequestedTunnel)
{
    signIn();
    // Holds the opening back, so the second click is sure to meet a tunnel that is still
    // requested.
    hold({{"connect", "443"}});
    clickWeb(kA);
    EXPECT_EQ(web(kA), TunnelState::requested());
    clickWeb(kA);
    EXPECT_EQ(web(kA), kOff);
    EXPECT_EQ(control->connectedWWWdev, std::nullopt);
    EXPECT_EQ(requestTails(1, 2),
              (std::vector<std::string>{"/hc2/QVLv2.php &connect=443&device=11&proto=1",
                                        "/hc2/QVLv2.php &disconnect=443&device=11&proto=1"}));
    // The late answer still names a relay, for a tunnel that nobody wants any more, and must open
    // nothing.
    cloud.openGate("held");
    EXPECT_TRUE(eventually([&] { return control->pendingCalls() == 0; }));
    EXPECT_EQ(web(kA), kOff);
}

struct LateAnswer {
    const char* name;
    TunnelKind proto;
    std::map<std::string, std::string> held; // the part of device A's open requests that answers late
    bool switchToB;                          // the user switches to B; otherwise cancels A
};

class StaleOpenAnswer : public TunnelControlTest, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(StaleOpenAnswer, OpensNothingAndLeavesOneEndpointOfTheWantedDevice)
{
    const LateAnswer& row = GetParam();
    const std::uint16_t port = portOf(row.proto);
    signIn();
    auto held = row.held;
    // The device is added to the match so that B's opening, which asks for the same port, is not
    // held as well.
    held["device"] = std::to_string(kA);
    hold(held);
    click(row.proto, kA);
    // A KNX click starts two calls. Waiting for one left over means that the other part has been
    // answered before the next click, so the tunnel is half set up at that moment.
    ASSERT_TRUE(eventually([&] { return control->pendingCalls() == 1; }));
    click(row.proto, row.switchToB ? kB : kA);
    EXPECT_EQ(state(row.proto, kA), kOff);
    EXPECT_EQ(drawn(row.proto, kA), kOff);
    if (row.switchToB) {
        // The one call still pending is A's held opening; B opens without waiting for it.
        ASSERT_TRUE(eventually([&] { return state(row.proto, kB) == openOn(port) && control->pendingCalls() == 1; }));
    }

    cloud.openGate("held");
    ASSERT_TRUE(eventually([&] { return control->pendingCalls() == 0; }));
    EXPECT_EQ(state(row.proto, kA), kOff);
    EXPECT_EQ(drawn(row.proto, kA), kOff);
    if (row.switchToB) {
        EXPECT_EQ(state(row.proto, kB), openOn(port));
        if (row.proto == TunnelKind::Knx)
            expectDatagramCrosses();
        expectStreamCrosses(port);
        click(row.proto, kB); // closing returns, and leaves nothing behind
        EXPECT_EQ(state(row.proto, kB), kOff);
    }
    // Looks at UDP as well as TCP, so a datagram socket that the late answer had opened would be
    // found too.
    EXPECT_TRUE(eventually([&] { return portFree(port); }));
}

// Web has one open request and KNX has two, so the KNX rows name the late part by its proto: 2 for
// datagrams, 1 for the stream.
INSTANTIATE_TEST_SUITE_P(
    Table, StaleOpenAnswer,
    ::testing::Values(LateAnswer{"WebCancel", TunnelKind::Web, {{"connect", "443"}}, false},
                      LateAnswer{"WebSwitch", TunnelKind::Web, {{"connect", "443"}}, true},
                      LateAnswer{
                          "KnxDatagramPartCancel", TunnelKind::Knx, {{"connect", "3671"}, {"proto", "2"}}, false},
                      LateAnswer{"KnxDatagramPartSwitch", TunnelKind::Knx, {{"connect", "3671"}, {"proto", "2"}}, true},
                      LateAnswer{"KnxStreamPartCancel", TunnelKind::Knx, {{"connect", "3671"}, {"proto", "1"}}, false},
                      LateAnswer{"KnxStreamPartSwitch", TunnelKind::Knx, {{"connect", "3671"}, {"proto", "1"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The stages in which a tunnel may be when the user switches away: still waiting for the service,
// open and idle, or open with a connection that has carried bytes.
enum class Previous { Requested, OpenWithoutClient, OpenWithClient };

std::string switchCaseName(TunnelKind proto, Previous previous)
{
    const std::string kind = proto == TunnelKind::Knx ? "Knx" : "Web";
    switch (previous) {
    case Previous::Requested:
        return kind + "Requested";
    case Previous::OpenWithoutClient:
        return kind + "OpenWithoutClient";
    default:
        return kind + "OpenWithClient";
    }
}

class SwitchFrom : public TunnelControlTest, public ::testing::WithParamInterface<std::tuple<TunnelKind, Previous>> {};

TEST_P(SwitchFrom, TurnsThePreviousDeviceOffAtOnce)
{
    const auto [proto, previous] = GetParam();
    const std::uint16_t port = portOf(proto);
    signIn();
    std::unique_ptr<test::TestClient> client;
    if (previous == Previous::Requested) {
        // Not done through hold, which covers a single request: a KNX opening sends two, and here
        // both have to wait.
        CloudReply held;
        held.gate = "held";
        held.serviceAnswer = true;
        // Every open request of A (two for KNX) is held.
        cloud.service().script(
            {{{"device", std::to_string(kA)}, {"connect", proto == TunnelKind::Knx ? "3671" : "443"}},
             held,
             proto == TunnelKind::Knx ? 2 : 1});
        click(proto, kA);
        // The sign-in's list request counts too: 1 + 2 for KNX and 1 + 1 for web.
        ASSERT_TRUE(eventually([&] { return cloud.requestCount() >= (proto == TunnelKind::Knx ? 3u : 2u); }));
    } else {
        click(proto, kA);
        ASSERT_TRUE(eventually([&] { return state(proto, kA) == openOn(port) && control->pendingCalls() == 0; }));
        if (previous == Previous::OpenWithClient) {
            client = std::make_unique<test::TestClient>(port);
            client->send("ping");
            ASSERT_TRUE(eventually([&] { return client->received() == "ping"; }));
        }
    }
    click(proto, kB);
    // Read right after the click: A is turned off and redrawn in the click on B, not when the
    // service has answered.
    EXPECT_EQ(state(proto, kA), kOff);
    EXPECT_EQ(drawn(proto, kA), kOff);
    // The person, whose focus is on B, is told of A's tunnel too.
    EXPECT_EQ(view.turnedOff, std::vector<std::string>{std::to_string(kA) + " " + kindName(proto)});
    EXPECT_EQ(proto == TunnelKind::Knx ? control->connectedKNXdev : control->connectedWWWdev, kB);
    // Lets A's late answers in for the Requested rows, after which A must still be off. In the
    // other rows nothing waits at this gate.
    cloud.openGate("held");
    ASSERT_TRUE(eventually([&] { return state(proto, kB) == openOn(port) && control->pendingCalls() == 0; }));
    EXPECT_EQ(state(proto, kA), kOff);
    expectStreamCrosses(port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwitchFrom,
    ::testing::Combine(::testing::Values(TunnelKind::Knx, TunnelKind::Web),
                       ::testing::Values(Previous::Requested, Previous::OpenWithoutClient, Previous::OpenWithClient)),
    [](const auto& info) { return switchCaseName(std::get<0>(info.param), std::get<1>(info.param)); });

// Every id the service sends is a device: 0 and negative ones switch like any other.
TEST_F(TunnelControlTest, DevicesWithIdZeroAndBelowSwitchLikeAnyOther)
{
    // No number is free to mean "no device", so a test such as id > 0 would break these two. Where
    // nothing is connected, the tests expect connectedKNXdev to be nullopt and not zero.
    cloud.service().setDevices(kUser, {{0, "Zero", "SN-0"}, {-7, "Minus", "SN-M"}, {kA, "Alpha", "SN-A"}});
    signIn();
    clickKnx(0);
    ASSERT_TRUE(eventually([&] { return knx(0) == openOn(knxPort) && control->pendingCalls() == 0; }));
    // A ring, 0 to -7, -7 to 11 and 11 to 0, so each id is once the device that is left and once
    // the device that is opened.
    for (const auto& [from, to] : {std::pair{0, -7}, std::pair{-7, kA}, std::pair{kA, 0}}) {
        const std::size_t before = cloud.requestCount();
        clickKnx(to);
        EXPECT_EQ(knx(from), kOff);
        EXPECT_EQ(control->connectedKNXdev, to);
        ASSERT_TRUE(eventually([&] { return knx(to) == openOn(knxPort) && control->pendingCalls() == 0; })) << to;
        const std::string previous = std::to_string(from);
        const std::string next = std::to_string(to);
        EXPECT_EQ(requestTails(before, 4),
                  (std::vector<std::string>{"/hc2/QVLv2.php &connect=3671&device=" + next + "&proto=1",
                                            "/hc2/QVLv2.php &connect=3671&device=" + next + "&proto=2",
                                            "/hc2/QVLv2.php &disconnect=3671&device=" + previous + "&proto=1",
                                            "/hc2/QVLv2.php &disconnect=3671&device=" + previous + "&proto=2"}));
    }
    EXPECT_TRUE(view.failures.empty());
    expectDatagramCrosses();
}

TEST_F(TunnelControlTest, AFailedCloseAnswerKeepsTheNextDeviceCurrent)
{
    signIn();
    // Refused and held at a gate: the close of A gets an error, and gets it at the moment the test
    // chooses.
    CloudReply refused = test::reply(200, "Error: no such tunnel");
    refused.gate = "closing";
    // In place before A is opened. It matches A's close request and not the opening, which carries
    // connect in place of disconnect.
    cloud.service().script({{{"disconnect", "443"}, {"device", std::to_string(kA)}}, refused, 1});
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort) && control->pendingCalls() == 0; }))
        << testing::PrintToString(view.failures);
    clickWeb(kB);
    // The pending call is A's close. B opens without waiting for its answer.
    ASSERT_TRUE(eventually([&] { return web(kB) == openOn(webPort) && control->pendingCalls() == 1; }));
    cloud.openGate("closing"); // A's close is refused after B has been opened
    ASSERT_TRUE(eventually([&] { return control->pendingCalls() == 0; }));
    // The failure concerns A, so it must leave the current device alone. If it were cleared, the
    // next click on A would not know that B has to be closed first, and the local port would still
    // be taken.
    EXPECT_EQ(control->connectedWWWdev, kB);
    EXPECT_EQ(web(kB), openOn(webPort));
    // The next switch closes B first, so that A can have the port.
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort) && control->pendingCalls() == 0; }))
        << testing::PrintToString(view.failures);
    EXPECT_EQ(web(kB), kOff);
}

TEST_F(TunnelControlTest, ARelayAnswerToACloseRequestOpensNothing)
{
    signIn();
    // A relay answer of the shape that opens a tunnel, but given to a close request. What an
    // answer may do depends on the request it belongs to and not on its text alone.
    cloud.service().script(
        {{{"disconnect", "443"}},
         test::reply(200,
                     R"(*:{"host":"127.0.0.1","port":)" + std::to_string(relay.port()) + R"(,"token":"12345678"})"),
         0});
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort) && control->pendingCalls() == 0; }))
        << testing::PrintToString(view.failures);
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return control->pendingCalls() == 0; }));
    EXPECT_EQ(web(kA), kOff);
    EXPECT_FALSE(listening(webPort));
}

TEST_F(TunnelControlTest, AnAnswerWithoutStarTurnsTheTunnelOff)
{
    signIn();
    // An answer that does not begin with a star is a refusal, and its text becomes the reason
    // shown to the user.
    cloud.service().script({{{"connect", "443"}}, test::reply(200, "Error: relay busy"), 1});
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return control->pendingCalls() == 0; }));
    EXPECT_EQ(web(kA), kOff);
    EXPECT_EQ(control->connectedWWWdev, std::nullopt);
    // The diagnostic line puts "failed " in front of the service's text, while the view is given
    // the text alone.
    EXPECT_NE(std::find(view.diagnostics.begin(), view.diagnostics.end(), "failed Error: relay busy"),
              view.diagnostics.end());
    EXPECT_EQ(view.failures, (std::vector<std::string>{"11 web Error: relay busy"}));
}

TEST_F(TunnelControlTest, OfflineAndUnsupportedDevicesOnlyRedraw)
{
    signIn();
    const std::size_t before = cloud.service().requests().size();
    // The id 99 is in no list at all. The three ids are handled alike: each click redraws the
    // device once and asks nothing of the service.
    for (const std::int32_t devid : {kOffline, kUnsupported, 99}) {
        view.redraws.clear();
        clickKnx(devid);
        clickWeb(devid);
        EXPECT_EQ(view.redraws.size(), 2u);
        EXPECT_EQ(view.redraws.at(0).devid, devid);
    }
    EXPECT_EQ(cloud.service().requests().size(), before);
}

// Hands its script to the base constructor, because the relay is built there and its answer must
// be settled before the first connection.
class RefusingRelay : public TunnelControlTest {
protected:
    static test::RelayScript refusing()
    {
        test::RelayScript script = echoRelay();
        // The answer of a relay that refuses; one that accepts says V1CCR200, as in the scripts of
        // RelayLoss.
        script.answerText = "V1CCR403";
        return script;
    }
    RefusingRelay() : TunnelControlTest(refusing()) {}
};

TEST_F(RefusingRelay, ARelayRefusalTurnsTheWebTunnelOff)
{
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    test::TestClient client(webPort);
    client.send("GET /");
    // This is the tunnel's first client and none got through before it, so its refusal takes the
    // whole tunnel down. OneClientFails has the other case, a failure beside connections that
    // already work.
    EXPECT_TRUE(eventually([&] { return web(kA) == kOff; }));
    EXPECT_TRUE(eventually([&] { return client.ended(); }));
    // Off means closed: nothing listens on the port any more.
    EXPECT_FALSE(listening(webPort));
}

// An open tunnel whose relay goes away is no longer shown open: the tile says "failed" with
// the reason, and nothing of the tunnel holds its local ports.
enum class Loss { RelayCloses, RelayResetsAfterAnswer, RelayRefuses, RelayClosesBeforeAnswer, RelayUnreachable };

struct RelayLossCase {
    const char* name;
    TunnelKind kind;
    Loss loss;
    std::string reasonPart;
};

class RelayLoss : public TunnelControlTest, public ::testing::WithParamInterface<RelayLossCase> {
protected:
    // Sets what the relay itself does wrong. For RelayCloses and RelayUnreachable the script stays
    // that of a working relay, and the test body brings the loss about.
    static test::RelayScript scriptFor(Loss loss)
    {
        test::RelayScript script = echoRelay();
        script.frames = true;
        script.answerText = loss == Loss::RelayRefuses ? "V1CCR403" : "V1CCR200";
        script.resetAfterAnswer = loss == Loss::RelayResetsAfterAnswer;
        script.closeBeforeAnswer = loss == Loss::RelayClosesBeforeAnswer;
        return script;
    }
    // GetParam can be used this early because the test framework sets the parameter before it
    // creates the fixture.
    RelayLoss() : TunnelControlTest(scriptFor(GetParam().loss)) {}
};

TEST_P(RelayLoss, TheTileSaysFailedWhyAndFreesThePorts)
{
    const RelayLossCase& loss = GetParam();
    const std::uint16_t localPort = portOf(loss.kind);
    signIn();
    // The service names a port where nobody listens, so the relay cannot be connected although the
    // answer itself is well formed.
    if (loss.loss == Loss::RelayUnreachable)
        cloud.service().script({{{"connect", loss.kind == TunnelKind::Knx ? "3671" : "443"}},
                                test::reply(200,
                                            R"(*:{"host":"127.0.0.1","port":)" + std::to_string(test::freeLocalPort())
                                                + R"(,"token":"12345678"})"),
                                0});
    click(loss.kind, kA);
    // This loss hits a tunnel that works, so it is opened and used first; relay connection 0 is
    // its datagram leg. In the other KNX rows the click is enough, since the leg fails around the
    // relay's answer.
    if (loss.kind == TunnelKind::Knx && loss.loss == Loss::RelayCloses) {
        ASSERT_TRUE(eventually([&] { return knx(kA) == openOn(knxPort) && control->pendingCalls() == 0; }));
        expectDatagramCrosses();
        relay.close(0);
    }
    std::unique_ptr<test::TestClient> browser;
    // A web tunnel contacts the relay when a client connects, so it opens even in these rows, and
    // a browser is needed to bring the failure out.
    if (loss.kind == TunnelKind::Web) {
        ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
        browser = std::make_unique<test::TestClient>(webPort);
        browser->send("client hello");
    }
    ASSERT_TRUE(eventually([&] { return !view.failures.empty(); }));
    EXPECT_EQ(state(loss.kind, kA), kOff);
    EXPECT_EQ(drawn(loss.kind, kA), kOff);
    EXPECT_NE(view.failures.front().find(loss.reasonPart), std::string::npos) << view.failures.front();
    EXPECT_TRUE(eventually([&] { return portFree(localPort) && control->pendingCalls() == 0; }));
    if (browser) {
        EXPECT_TRUE(eventually([&] { return browser->ended(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayLoss,
    ::testing::Values(
        RelayLossCase{"KnxRelayCloses", TunnelKind::Knx, Loss::RelayCloses, "relay server closed the connection"},
        RelayLossCase{"KnxRelayResetsAfterAnswer", TunnelKind::Knx, Loss::RelayResetsAfterAnswer, "relay"},
        RelayLossCase{"KnxRelayRefuses", TunnelKind::Knx, Loss::RelayRefuses, "relay server refused the tunnel"},
        RelayLossCase{"KnxRelayClosesBeforeAnswer", TunnelKind::Knx, Loss::RelayClosesBeforeAnswer,
                      "relay server closed the connection"},
        RelayLossCase{"WebRelayRefuses", TunnelKind::Web, Loss::RelayRefuses, "relay server refused the tunnel"},
        RelayLossCase{"WebRelayClosesBeforeAnswer", TunnelKind::Web, Loss::RelayClosesBeforeAnswer,
                      "relay server closed the connection"},
        RelayLossCase{"WebRelayUnreachable", TunnelKind::Web, Loss::RelayUnreachable,
                      "relay server cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// A web client that leaves, and a relay that ends a connection after carrying it, are
// ordinary: the tunnel stays open.
TEST_F(TunnelControlTest, ClientsThatComeAndGoLeaveTheWebTunnelOpen)
{
    signIn();
    clickWeb(kA);
    ASSERT_TRUE(eventually([&] { return web(kA) == openOn(webPort); })) << testing::PrintToString(view.failures);
    expectStreamCrosses(webPort);
    {
        test::TestClient client(webPort);
        client.send("ping");
        // The count is 2 because expectStreamCrosses made connection 0, so this client's leg is
        // number 1, the one closed next.
        ASSERT_TRUE(eventually([&] { return relay.connectionCount() == 2 && client.received() == "ping"; }));
        relay.close(1);
        EXPECT_TRUE(eventually([&] { return client.ended(); }));
    }
    // A new client gets a leg of its own, so the one that the relay ended does not hinder it.
    expectStreamCrosses(webPort);
    EXPECT_EQ(web(kA), openOn(webPort));
    EXPECT_TRUE(view.failures.empty());
}

// One local client whose connection cannot get through is that client's failure: the
// others' transfers go on to their last byte, the tunnel stays open and shows the news.
enum class ClientFault { Refused, ClosedBeforeAnswer, Unreachable };

struct ClientFaultCase {
    const char* name;
    ClientFault fault;
    std::string reasonPart;
    // The test framework finds this function when it prints a parameter; without it a failure
    // would show the struct as raw bytes.
    friend void PrintTo(const ClientFaultCase& row, std::ostream* out) { *out << row.name; }
};

class OneClientFails : public TunnelControlTest, public ::testing::WithParamInterface<ClientFaultCase> {
protected:
    // The relay's connections 0 to 2 carry the transfers; the fourth one fails.
    static constexpr std::size_t kTransfers = 3;
    static test::RelayScript scriptFor(ClientFault fault)
    {
        test::RelayScript script = echoRelay();
        // Relay connections count from 0, so the value 3 lets the first three through and fails
        // the fourth. Zero leaves that fault off. Unreachable sets neither and is brought about
        // later in failOneClient.
        script.refuseFrom = fault == ClientFault::Refused ? kTransfers : 0;
        script.closeBeforeAnswerFrom = fault == ClientFault::ClosedBeforeAnswer ? kTransfers : 0;
        return script;
    }
    OneClientFails() : TunnelControlTest(scriptFor(GetParam().fault)) {}

    void failOneClient()
    {
        // Done here and not in the script, because the transfers must have connected before the
        // relay stops accepting.
        if (GetParam().fault == ClientFault::Unreachable)
            relay.stopAccepting();
        test::TestClient failing(webPort);
        failing.send("GET /");
        // Both have to happen: the view is told, and the local client's connection is ended and
        // not left hanging.
        ASSERT_TRUE(eventually([&] { return !view.clientFailures.empty() && failing.ended(); }))
            << testing::PrintToString(view.diagnostics);
    }
};

TEST_P(OneClientFails, OtherTransfersGoOnAndTheTunnelStaysOpenWithTheNews)
{
    const ClientFaultCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(openWebOfA());
    // Each transfer is under way (its first piece back) when the fourth client fails.
    constexpr std::size_t kPiece = 64 * 1024;
    // Each transfer is 3 MiB, with 64 KiB sent before the failure and the rest after it, so it
    // spans the moment at which the other client fails.
    constexpr std::size_t kTotal = 3 * 1024 * 1024;
    std::vector<std::unique_ptr<test::TestClient>> transfers;
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < kTransfers; ++i) {
        transfers.push_back(std::make_unique<test::TestClient>(webPort));
        std::string bytes(kTotal, '\0');
        // A pattern in which lost or swapped bytes show. The first byte is 0, 7 or 14 for the
        // three transfers, so they cannot be taken for one another, and the first transfer goes on
        // with 131 and then 11, which is 262 less 251.
        for (std::size_t b = 0; b < kTotal; ++b)
            bytes[b] = static_cast<char>((b * 131 + i * 7) % 251);
        sent.push_back(std::move(bytes));
        transfers.back()->send(sent.back().substr(0, kPiece));
    }
    // The echo of the first piece proves a working leg for each transfer. It also makes sure that
    // these three hold connections 0 to 2 before the failing client takes the next one.
    for (const auto& transfer : transfers)
        ASSERT_TRUE(eventually([&] { return transfer->receivedSize() == kPiece; }));

    ASSERT_NO_FATAL_FAILURE(failOneClient());
    EXPECT_EQ(web(kA), openOn(webPort));
    EXPECT_EQ(drawn(TunnelKind::Web, kA), openOn(webPort));
    EXPECT_TRUE(view.failures.empty()) << testing::PrintToString(view.failures);
    ASSERT_EQ(view.clientFailures.size(), 1u);
    EXPECT_NE(view.clientFailures[0].find(std::to_string(kA) + " web " + row.reasonPart), std::string::npos)
        << view.clientFailures[0];
    EXPECT_NE(control->findDevice(kA)->www_clientFailure.find(row.reasonPart), std::string::npos);
    // The comparison with 0 asks for the text at the very start of the line, not somewhere in it.
    EXPECT_TRUE(std::any_of(view.diagnostics.begin(), view.diagnostics.end(), [&](const std::string& line) {
        return line.find("a connection through the web tunnel of device 11 failed: " + row.reasonPart) == 0;
    })) << testing::PrintToString(view.diagnostics);

    // The rest goes out after the failure, so its arrival shows that the three legs outlived it.
    for (std::size_t i = 0; i < kTransfers; ++i)
        transfers[i]->send(sent[i].substr(kPiece));
    for (std::size_t i = 0; i < kTransfers; ++i) {
        // Also stops when the connection has ended, so a broken transfer goes straight to the
        // comparison and does not use up the waiting time.
        ASSERT_TRUE(eventually([&] { return transfers[i]->receivedSize() >= kTotal || transfers[i]->ended(); }));
        // A bare comparison, since EXPECT_EQ would print both strings of 3 MiB when they differ.
        EXPECT_TRUE(transfers[i]->received() == sent[i]) << "transfer " << i << ": " << transfers[i]->receivedSize();
    }
    EXPECT_EQ(web(kA), openOn(webPort));
    EXPECT_TRUE(view.failures.empty()) << testing::PrintToString(view.failures);
    // Closing the tunnel ends its news with it.
    clickWeb(kA);
    EXPECT_EQ(control->findDevice(kA)->www_clientFailure, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneClientFails,
    ::testing::Values(ClientFaultCase{"Refused", ClientFault::Refused, "the relay server refused the tunnel"},
                      ClientFaultCase{"ClosedBeforeAnswer", ClientFault::ClosedBeforeAnswer,
                                      "the relay server closed the connection"},
                      ClientFaultCase{"Unreachable", ClientFault::Unreachable, "the relay server cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// The next connection that reaches the relay ends the news of the one that failed.
class SecondClientRefused : public TunnelControlTest {
protected:
    static test::RelayScript script()
    {
        test::RelayScript script = echoRelay();
        // From 1 up to but not including 2: the second connection is refused and the third gets
        // through again.
        script.refuseFrom = 1;
        script.refuseUntil = 2;
        return script;
    }
    SecondClientRefused() : TunnelControlTest(script()) {}
};

TEST_F(SecondClientRefused, TheNextConnectionThatReachesTheRelayEndsTheNews)
{
    ASSERT_NO_FATAL_FAILURE(openWebOfA());
    // Takes connection 0 and stays connected to the end, so the tunnel has a working client when
    // the next one is refused.
    test::TestClient carrying(webPort);
    carrying.send("ping");
    ASSERT_TRUE(eventually([&] { return carrying.received() == "ping"; }));
    {
        test::TestClient refused(webPort);
        // The refused client sends nothing; connecting is enough to start its leg at the relay.
        ASSERT_TRUE(eventually([&] { return refused.ended() && !view.clientFailures.empty(); }));
    }
    EXPECT_EQ(control->findDevice(kA)->www_clientFailure, "the relay server refused the tunnel");
    // This client makes connection 2, which the relay accepts, and that success clears the failure
    // text on the device.
    expectStreamCrosses(webPort);
    EXPECT_EQ(control->findDevice(kA)->www_clientFailure, "");
    EXPECT_EQ(web(kA), openOn(webPort));
    EXPECT_TRUE(view.failures.empty()) << testing::PrintToString(view.failures);
}

// A KNX tool on 3671/TCP that cannot get through leaves the tunnel's own leg, and the UDP
// tool on it, alone: every datagram crosses, before and after, and the tunnel stays open.
class KnxStreamClientRefused : public TunnelControlTest {
protected:
    static test::RelayScript script()
    {
        test::RelayScript script = echoRelay();
        script.frames = true;
        // Connection 0 is the tunnel's own datagram leg; the TCP client's comes next.
        script.refuseFrom = 1;
        return script;
    }
    KnxStreamClientRefused() : TunnelControlTest(script()) {}
};

TEST_F(KnxStreamClientRefused, DatagramsKeepCrossingAndTheTunnelStaysOpen)
{
    signIn();
    clickKnx(kA);
    ASSERT_TRUE(eventually([&] { return knx(kA) == openOn(knxPort) && control->pendingCalls() == 0; }))
        << testing::PrintToString(view.failures);
    test::TestUdpClient tool;
    constexpr std::size_t kDatagrams = 100;
    // One datagram at a time: it waits until i + 1 have come back. The calls therefore have to
    // count up from 0 without a gap on the same tool, as the two loops do.
    const auto sendAndExpectEcho = [&](std::size_t i) {
        tool.sendTo(knxPort, "knx-frame-" + std::to_string(i));
        return eventually([&] { return tool.received().size() == i + 1; });
    };
    for (std::size_t i = 0; i < kDatagrams / 2; ++i)
        ASSERT_TRUE(sendAndExpectEcho(i)) << i;
    {
        test::TestClient tcpTool(knxPort);
        tcpTool.send("tcp-frame");
        ASSERT_TRUE(eventually([&] { return tcpTool.ended() && !view.clientFailures.empty(); }))
            << testing::PrintToString(view.diagnostics);
    }
    // Goes on with the same UDP socket, so a datagram leg that fell with the TCP client would show
    // as an echo that does not come.
    for (std::size_t i = kDatagrams / 2; i < kDatagrams; ++i)
        ASSERT_TRUE(sendAndExpectEcho(i)) << i;
    const auto received = tool.received();
    // The number of datagrams alone would accept a doubled frame in place of a lost one, so
    // content and order are compared as well.
    for (std::size_t i = 0; i < kDatagrams; ++i)
        EXPECT_EQ(received[i].bytes, "knx-frame-" + std::to_string(i));
    EXPECT_EQ(knx(kA), openOn(knxPort));
    EXPECT_EQ(drawn(TunnelKind::Knx, kA), openOn(knxPort));
    EXPECT_TRUE(view.failures.empty()) << testing::PrintToString(view.failures);
    EXPECT_EQ(view.clientFailures, std::vector<std::string>{"11 knx the relay server refused the tunnel"});
}

struct OpenFault {
    const char* name;
    TunnelKind proto;
    CloudReply reply; // scripted open answer; empty body: the service's own
    // True makes the test itself listen on the tunnel's local port, so the control cannot have it.
    bool occupyLocalPort;
    bool unreachableRelay;
    std::string reasonPart;
};

class TunnelOpenFailure : public TunnelControlTest, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(TunnelOpenFailure, TurnsOffSaysWhyAndLeavesNothingOpen)
{
    const OpenFault& fault = GetParam();
    signIn();
    const bool isKnx = fault.proto == TunnelKind::Knx;
    const std::uint16_t localPort = isKnx ? knxPort : webPort;
    asio::io_context io;
    // Lives to the end of the test, so the port stays taken while the control tries to open it.
    std::optional<asio::ip::tcp::acceptor> squatter;
    if (fault.occupyLocalPort)
        squatter.emplace(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), localPort));
    // Scripts the datagram part alone, proto 2, while the stream part gets the service's own
    // answer. The failure of one part must bring the whole tunnel down.
    if (fault.unreachableRelay)
        cloud.service().script({{{"connect", "3671"}, {"proto", "2"}},
                                test::reply(200,
                                            R"(*:{"host":"127.0.0.1","port":)" + std::to_string(test::freeLocalPort())
                                                + R"(,"token":"12345678"})"),
                                0});
    else if (!fault.reply.body.empty() || fault.reply.status != 200)
        cloud.service().script({{{"connect", isKnx ? "3671" : "443"}}, fault.reply, 0});
    isKnx ? clickKnx(kA) : clickWeb(kA);
    // Waits for the calls to end as well: the second KNX answer may come after the failure was
    // shown, and the checks below must see what it left behind.
    ASSERT_TRUE(eventually([&] { return !view.failures.empty() && control->pendingCalls() == 0; }));
    EXPECT_EQ(isKnx ? knx(kA) : web(kA), kOff);
    EXPECT_EQ(isKnx ? control->connectedKNXdev : control->connectedWWWdev, std::nullopt);
    EXPECT_NE(view.failures.front().find(fault.reasonPart), std::string::npos) << view.failures.front();
    // With position 0, rfind can match at the front alone, so this checks that the text starts
    // with the id and the kind.
    EXPECT_EQ(view.failures.front().rfind(std::to_string(kA) + " " + kindName(fault.proto) + " ", 0), 0u);
    EXPECT_NE(view.diagnostics.back().find(fault.reasonPart), std::string::npos) << view.diagnostics.back();
    // Both parts of a KNX tunnel fail together, also when the other one answers later.
    if (!fault.occupyLocalPort) {
        // Not checked in the rows where the test's own listener holds the port.
        EXPECT_TRUE(portFree(localPort));
    }
}

// An empty body with status 200 leaves the service's own answer in place, so those rows fail for
// the local port or the relay and not for the reply. In WebPortAsText the port is a string, which
// makes the relay object unusable.
INSTANTIATE_TEST_SUITE_P(
    Table, TunnelOpenFailure,
    ::testing::Values(
        OpenFault{"WebErrorStatus", TunnelKind::Web, test::reply(503, "busy"), false, false, "error status"},
        OpenFault{"KnxErrorStatus", TunnelKind::Knx, test::reply(503, "busy"), false, false, "error status"},
        OpenFault{"WebNoRelayObject", TunnelKind::Web, test::reply(200, "*:nothing"), false, false, "no relay object"},
        OpenFault{"WebPortAsText", TunnelKind::Web, test::reply(200, R"(*:{"host":"h","port":"5000","token":"t"})"),
                  false, false, "port"},
        OpenFault{"WebLocalPortInUse", TunnelKind::Web, test::reply(200, ""), true, false, "already in use"},
        OpenFault{"KnxLocalPortInUse", TunnelKind::Knx, test::reply(200, ""), true, false, "already in use"},
        OpenFault{"KnxRelayUnreachable", TunnelKind::Knx, test::reply(200, ""), false, true,
                  "relay server cannot be reached"},
        OpenFault{"WebRefusedByTheService", TunnelKind::Web, test::reply(200, "Error: relay busy"), false, false,
                  "relay busy"},
        OpenFault{"KnxRefusedByTheService", TunnelKind::Knx, test::reply(200, "Error: relay busy"), false, false,
                  "relay busy"}),
    [](const auto& info) { return std::string(info.param.name); });

// Access denied on a local port points to the right to bind low port numbers, so the text names
// the port and, on Linux, the capability that grants that right.
TEST(TunnelOpenFailureText, NamesTheRemedyForAPrivilegedPort)
{
    const std::string text = describeTunnelOpenFailure(asio::error::access_denied, 443);
    EXPECT_NE(text.find("local port 443 needs"), std::string::npos) << text;
#ifdef __linux__
    EXPECT_NE(text.find("cap_net_bind_service"), std::string::npos) << text;
#endif
}

TEST(TunnelOpenFailureText, OtherErrorsSayWhatTheErrorSays)
{
    const std::error_code error = std::make_error_code(std::errc::too_many_files_open);
    // No advice is added for such an error: the text is exactly what a system_error with the same
    // code says.
    EXPECT_EQ(describeTunnelOpenFailure(error, 3671), std::system_error(error).what());
}

} // namespace
} // namespace linkvane::service
