/*
 * Runs stream tunnels end to end on the loopback address: a local client connects to the tunnel's
 * listener, the tunnel opens a leg of its own to a scripted relay, and bytes pass once the relay
 * has answered. The tests watch both ends, the events with the thread they fired on, the trace
 * lines and the registry's size. With one tunnel open, a size of 1 means that no leg is listed any
 * more. Waiting goes through eventually and serveFor, since trace lines and other work are handed
 * to the main thread, which must keep serving them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#ifdef __linux__
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "TunnelFixture.h"

namespace {

using namespace linkvane::test;
using linkvane::mainThread;
using linkvane::relay::RelayLeg;
using linkvane::relay::TRemoteConnections;
using Then = RelayScript::Then;

// The token has to be as long as the one the tunnel sends, because the relay reads the opening by
// length.
RelayScript echoing(std::string token = "tok")
{
    RelayScript script;
    script.token = std::move(token);
    script.then = Then::Echo;
    return script;
}

class StreamTunnelTest : public TunnelFixture {};

TEST_F(StreamTunnelTest, EachLocalClientGetsItsOwnRelayLeg)
{
    openTunnel(echoing());
    auto first = connectClient();
    auto second = connectClient();
    ASSERT_TRUE(relayConnections(2));
    ASSERT_TRUE(eventually([&] { return events.count(kConnected) == 2; }));
    // Six prefix bytes and the three of "tok" make 9. A connection is counted before its opening
    // has fully arrived, so the size is awaited before the content is compared.
    ASSERT_TRUE(eventually(
        [&] { return relay->connection(0).opening.size() == 9 && relay->connection(1).opening.size() == 9; }));
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(relay->connection(i).opening, "V1CCT1tok");
    const auto fired = events.events();
    std::vector<std::uint32_t> iids{fired[0].iid, fired[1].iid};
    // Each leg reports from its own worker, so either may come first; only the set of numbers is
    // fixed.
    std::sort(iids.begin(), iids.end());
    // Numbering starts at 2, and the tunnel itself takes none of these numbers.
    EXPECT_EQ(iids, (std::vector<std::uint32_t>{2, 3}));
    for (const auto& event : fired) {
        // A leg opening reports on its worker, unlike a close through DisConnect, which reports on
        // the calling thread.
        EXPECT_FALSE(event.onMainThread);
        EXPECT_EQ(event.devid, kDevice);
        EXPECT_EQ(event.kind, kWeb);
        EXPECT_EQ(event.transport, kStream);
    }

    // Different texts, so that bytes crossing from one leg to the other would be noticed.
    first->send("one");
    second->send("two");
    EXPECT_TRUE(eventually([&] { return first->received() == "one" && second->received() == "two"; }));
}

struct OpeningCase {
    const char* name;
    std::string token;
    // What the relay must see, prefix included. Its length can differ from the token's byte count,
    // as non-ASCII characters shrink.
    std::string opening;
};

class RelayOpeningTest : public TunnelFixture, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(RelayOpeningTest, OpeningIsPrefixAndTokenBytes)
{
    RelayScript script = echoing(GetParam().token);
    // Six is the length of "V1CCT1". For the token a, C3 A9, b the expected opening has 9 bytes,
    // so the relay waits for three token bytes although the token has four.
    script.token = std::string(GetParam().opening.size() - 6, '?'); // the relay reads by length
    // Set before openTunnelTo, which opens the tunnel with the fixture's token.
    token = GetParam().token;
    relay = std::make_unique<TestRelay>(script);
    openTunnelTo(relay->port());
    auto client = connectClient();
    ASSERT_TRUE(eventually([&] { return relay->connection(0).opening.size() == GetParam().opening.size(); }));
    EXPECT_EQ(relay->connection(0).opening, GetParam().opening);
}

// The literal of the non-ASCII row is split before "b" because b is a hex digit and would
// otherwise be read as part of the escape \xA9.
INSTANTIATE_TEST_SUITE_P(Tokens, RelayOpeningTest,
                         ::testing::Values(OpeningCase{"ThreeLetters", "abc", "V1CCT1abc"},
                                           OpeningCase{"Empty", "", "V1CCT1"},
                                           OpeningCase{"NonAsciiBecomesQuestionMark",
                                                       "a\xC3\xA9"
                                                       "b",
                                                       "V1CCT1a?b"},
                                           OpeningCase{"OutsideBasicPlaneBecomesTwo", "\xF0\x9F\x98\x80", "V1CCT1??"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTunnelTest, BytesBeforeTheAnswerAreHeldAndForwardedAfterIt)
{
    RelayScript script = echoing();
    // Long enough for both sends to reach the tunnel while the relay has not yet answered.
    script.answerDelay = 300ms;
    openTunnel(script);
    auto client = connectClient();
    client->send("early-");
    client->send("bytes");
    ASSERT_TRUE(eventually([&] { return relay->connection(0).received == "early-bytes"; }));
    // Nothing may reach the relay between the opening and its answer; the held bytes follow in the
    // order they were sent.
    EXPECT_EQ(relay->connection(0).beforeAnswer, "");
    EXPECT_TRUE(eventually([&] { return client->received() == "early-bytes"; }));
}

TEST_F(StreamTunnelTest, AnswerInPiecesIsAwaited)
{
    RelayScript script = echoing();
    // 1 + 3 + 4 are the eight bytes of the answer; a leg that judged the first read alone would
    // refuse.
    script.answerPieces = {1, 3, 4};
    openTunnel(script);
    auto client = connectClient();
    client->send("ping");
    EXPECT_TRUE(eventually([&] { return client->received() == "ping"; }));
}

TEST_F(StreamTunnelTest, DataInTheAnswersSegmentReachesTheClientAtOnce)
{
    RelayScript script;
    script.token = token;
    // Arrives in the same segment as the answer, so a leg reading both at once must pass on what
    // follows the eighth byte. The client sends nothing here, and no later data would push these
    // bytes out.
    script.dataWithAnswer = "first bytes";
    openTunnel(script);
    auto client = connectClient();
    EXPECT_TRUE(eventually([&] { return client->received() == "first bytes"; }));
}

struct RefusalCase {
    const char* name;
    bool relayCloses;
    // Depends on who closes: a refused leg reports event 2 twice when the relay keeps the
    // connection open and once when the relay closes it.
    std::size_t disconnectEvents;
};

class RefusalTest : public TunnelFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedTunnelClosesTheLegOnItsWorker)
{
    RelayScript script;
    script.token = token;
    script.answerText = "V1CCR403";
    script.closeAfterAnswer = GetParam().relayCloses;
    openTunnel(script);
    auto client = connectClient();
    ASSERT_TRUE(eventually([&] { return events.count(kDisconnected) == GetParam().disconnectEvents; }));
    ASSERT_TRUE(eventually([&] { return relay->connection(0).ended && client->ended(); }));
    // Reaching the expected count is not enough, as a surplus event could come later; the count is
    // checked again after this pause.
    mainThread().serveFor(100ms); // no further event may follow
    EXPECT_EQ(events.count(kDisconnected), GetParam().disconnectEvents);
    // Event 1 stands for the connection to the relay, not for its consent: it fires for a refused
    // tunnel too.
    EXPECT_EQ(events.count(kConnected), 1u);
    for (const auto& event : events.events())
        EXPECT_FALSE(event.onMainThread);
    EXPECT_EQ(trace.count("IdTCPClientDisConnected"), GetParam().disconnectEvents);
    // The 2 is the number of the first leg; this line appears as often as the event.
    EXPECT_EQ(trace.count("finished 2"), GetParam().disconnectEvents);

    // The endpoint keeps listening: a new client gets a new leg.
    auto next = connectClient();
    EXPECT_TRUE(relayConnections(2));
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusalTest,
                         ::testing::Values(RefusalCase{"RelayKeepsConnectionOpen", false, 2},
                                           RefusalCase{"RelayClosesAfterAnswering", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTunnelTest, EleventhClientIsClosedAtOnce)
{
    RelayScript script;
    script.token = token;
    openTunnel(script);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(connectClient());
    // All ten places must be taken before the next client comes, or it could be served as one of
    // the ten.
    ASSERT_TRUE(eventually([&] { return events.count(kConnected) == 10; }));

    auto eleventh = connectClient();
    EXPECT_TRUE(eventually([&] { return eleventh->ended(); }));
    // Gives a wrongly opened eleventh leg time to show at the relay or as an event.
    mainThread().serveFor(100ms);
    EXPECT_EQ(relay->connectionCount(), 10u);
    EXPECT_EQ(events.count(kConnected), 10u);

    // Once one of the ten has gone, a new client is served again.
    clients.front()->close();
    // The tunnel and nine legs make 10. Without this wait the replacement could arrive while the
    // place is still taken and be closed like the eleventh.
    ASSERT_TRUE(eventually([&] { return registry->size() == 10; }));
    auto replacement = connectClient();
    // Ten first connections and this one; the client turned away never reached the relay.
    EXPECT_TRUE(relayConnections(11));
}

TEST_F(StreamTunnelTest, UnansweredRelayConnectGivesUpAfterTwoSeconds)
{
    // A port where a connect is neither accepted nor refused, so only the tunnel's own time limit
    // can end the attempt.
    UnansweredPort unanswered;
    openTunnelTo(unanswered.port());
    // Taken before the client connects, so the measured time cannot come out shorter than the
    // tunnel's wait.
    const auto start = std::chrono::steady_clock::now();
    auto client = connectClient();
    ASSERT_TRUE(eventually([&] { return client->ended(); }));
    const auto waited = std::chrono::steady_clock::now() - start;
    // 100 ms of tolerance below the two seconds; the upper bound leaves room for a busy machine.
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5000ms);
    ASSERT_TRUE(eventually([&] { return registry->size() == 1; }));
    expectOnlyLost(linkvane::relay::RelayFailure::Cause::Unreachable);
    // The whole trace: there is no "IdTCPClientConnected", because the relay connection never came
    // about.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"Start Listening", "Server connect", "server disconnect"}));
}

TEST_F(StreamTunnelTest, RefusedRelayConnectClosesTheLocalClient)
{
    // Nobody listens on this port, so the connect is refused at once; the cause reported is the
    // same as for one that times out.
    openTunnelTo(freeLocalPort());
    auto client = connectClient();
    ASSERT_TRUE(eventually([&] { return client->ended(); }));
    expectOnlyLost(linkvane::relay::RelayFailure::Cause::Unreachable);
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
}

// A browser's TLS opening is always held back until the relay answers: a relay that then
// resets the connection ends the client at once rather than leaving it waiting.
TEST_F(StreamTunnelTest, ARelayThatResetsAfterItsAnswerEndsTheClientAtOnce)
{
    RelayScript script;
    script.token = token;
    // Lets the client's bytes arrive and be held before the answer, so that the reset meets a leg
    // with data to forward.
    script.answerDelay = 100ms;
    script.resetAfterAnswer = true;
    openTunnel(script);
    auto client = connectClient();
    client->send("client hello");
    EXPECT_TRUE(eventually([&] { return client->ended(); }));
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
}

TEST_F(StreamTunnelTest, RelayClosingInTheDataPhaseEndsTheStreamWithoutAnEvent)
{
    openTunnel(echoing());
    auto client = clientInDataPhase("x");
    relay->close(0);
    EXPECT_TRUE(eventually([&] { return client->ended(); }));
    // An event on its way would arrive within this pause; only then does a count of zero mean
    // something.
    mainThread().serveFor(50ms);
    EXPECT_EQ(events.count(kDisconnected), 0u);
}

TEST_F(StreamTunnelTest, LocalClientLeavingUnlistsItsLegAndClosesItsRelayConnection)
{
    openTunnel(echoing());
    auto client = clientInDataPhase("x");
    // The tunnel and its one leg.
    ASSERT_EQ(registry->size(), 2u);
    client->close();
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
    EXPECT_TRUE(eventually([&] { return relay->connection(0).ended; }));
    EXPECT_EQ(events.count(kDisconnected), 0u);
}

TEST_F(StreamTunnelTest, LocalClientLeavingDuringTheHandshakeEndsItsWorker)
{
    RelayScript script;
    script.token = token;
    // The relay stays silent, which leaves the leg waiting for an answer when the client goes.
    script.answer = false;
    openTunnel(script);
    auto client = connectClient();
    // Makes sure that the relay connection exists; a client leaving earlier would test the connect
    // instead of the handshake.
    ASSERT_TRUE(eventually([&] { return events.count(kConnected) == 1; }));
    client->close();
    EXPECT_TRUE(eventually([&] { return registry->size() == 1 && relay->connection(0).ended; }));
}

TEST_F(StreamTunnelTest, ARelayThatNeverAnswersClosesTheLegAndFreesTheClientsSlot)
{
    RelayScript script;
    script.token = token;
    script.answer = false;
    linkvane::relay::RelayLimits limits;
    limits.answer = 300ms;
    // Replaces the fixture's registry before a tunnel is opened, since the limits are given at
    // construction.
    registry = std::make_unique<linkvane::relay::TRemoteConnections>(limits);
    openTunnel(script);
    std::vector<std::unique_ptr<TestClient>> clients;
    // One more than there are places. Depending on timing the last client is turned away or gets a
    // place already freed, so the events below are compared with each other, not with a fixed
    // count.
    for (int i = 0; i < linkvane::relay::Tunnel::kMaxLocalClients + 1; ++i)
        clients.push_back(connectClient());
    for (const auto& client : clients)
        EXPECT_TRUE(eventually([&] { return client->ended(); }));
    EXPECT_TRUE(
        eventually([&] { return events.count(kDisconnected) == events.count(kConnected) && registry->size() == 1; }));
    // Without this, the comparison above would also hold for 0 and 0.
    EXPECT_GE(events.count(kDisconnected), 1u);
}

#ifdef __linux__
// CPU time this process has used, user and system.
std::chrono::microseconds processCpuTime()
{
    rusage usage{};
    // Covers all threads of the process, so the accept loop is counted on whichever thread it
    // runs, along with the test's own work.
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    // Each part is whole seconds plus microseconds: 1 s and 500000 us give 1500000 us.
    return of(usage.ru_utime) + of(usage.ru_stime);
}
#endif

TEST_F(StreamTunnelTest, AcceptWithoutAFreeDescriptorWaitsInsteadOfSpinning)
{
#ifndef __linux__
    GTEST_SKIP() << "runs the process out of descriptors with a lowered limit";
#else
    openTunnel(echoing());
    // The client's socket is made first; its connection is accepted by the kernel and
    // waits for the listener, whose accepts fail while every descriptor is taken.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    // Ends a recv after ten seconds, so that an echo that never comes fails the test instead of
    // blocking the join below.
    const timeval patience{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(localPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // dup returns the lowest free descriptor number, which shows where the process stands; the
    // copy is closed again at once.
    const int highest = dup(client);
    close(highest);
    // The limit is one above the highest number allowed. If dup gave 20, the limit is 28 and only
    // 20 to 27 can still be opened, so few files are needed to use them up.
    const rlimit lowered{static_cast<rlim_t>(highest + 8), limit.rlim_max};
    std::vector<int> taken;
    setrlimit(RLIMIT_NOFILE, &lowered);
    // Opens until the limit makes open fail; from then on an accept in this process cannot get a
    // descriptor either.
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        taken.push_back(fd);
    // Needs no new descriptor, as the socket already exists, and succeeds without an accept
    // because the kernel completes the connection in the listen backlog.
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Measured only from here, so filling the descriptor table does not count.
    const auto before = processCpuTime();
    mainThread().serveFor(500ms);
    const auto used = processCpuTime() - before;
    for (int fd : taken)
        close(fd);
    // Restored before the expectation, so that a failure there can still open what it needs.
    setrlimit(RLIMIT_NOFILE, &limit);
    // A loop without pause would burn close to the full 500 ms of one core; a tenth of that is
    // allowed for everything else.
    EXPECT_LT(used, 50ms) << "the accept loop turned without pause";

    // Once descriptors are free again the waiting client is served (read on a thread of
    // its own: the main thread keeps handing the trace lines over).
    ASSERT_EQ(send(client, "after", 5, 0), 5);
    // Written by the reader thread only and read here after the join, so it needs no lock; the
    // flag is atomic because both threads use it meanwhile.
    std::string echoed;
    std::atomic<bool> read{false};
    std::thread reader([&] {
        char buffer[16];
        // The echo may come in pieces, so it reads until five bytes are there; an end of stream or
        // the timeout also ends the loop.
        for (ssize_t n; echoed.size() < 5 && (n = recv(client, buffer, sizeof buffer, 0)) > 0;)
            echoed.append(buffer, static_cast<std::size_t>(n));
        read = true;
        // Wakes the main thread, which is waiting in eventually, so that it looks at the flag
        // again.
        mainThread().notifyWaiters();
    });
    EXPECT_TRUE(eventually([&] { return read.load(); }));
    reader.join();
    close(client);
    EXPECT_EQ(echoed, "after");
#endif
}

TEST_F(StreamTunnelTest, RelayClosingBeforeAnsweringClosesTheLocalClient)
{
    RelayScript script;
    script.token = token;
    script.closeBeforeAnswer = true;
    openTunnel(script);
    auto client = connectClient();
    EXPECT_TRUE(eventually([&] { return client->ended() && registry->size() == 1; }));
    // A relay that leaves without answering causes no event 2, whereas one that refuses does.
    EXPECT_EQ(events.count(kDisconnected), 0u);
}

TEST_F(StreamTunnelTest, DisConnectClosesEveryLegOnTheCallingThreadAndStopsListening)
{
    openTunnel(echoing());
    auto first = connectClient();
    auto second = connectClient();
    ASSERT_TRUE(eventually([&] { return events.count(kConnected) == 2; }));
    first->send("a");
    second->send("b");
    // Both echoes show that the legs are past the handshake, so the close meets them in the data
    // phase.
    ASSERT_TRUE(eventually([&] { return first->received() == "a" && second->received() == "b"; }));

    registry->DisConnect(kDevice, kWeb, kStream);
    // Checked without waiting: both events must have fired by the time DisConnect returns.
    EXPECT_EQ(events.count(kDisconnected), 2u);
    // Only the closes are tied to the main thread; the two connect events came from the workers.
    for (const auto& event : events.events())
        EXPECT_TRUE(event.code != kDisconnected || event.onMainThread);
    EXPECT_TRUE(eventually([&] { return first->ended() && second->ended(); }));
    // The listener is gone, so a fresh connect fails in the client's constructor.
    EXPECT_THROW(TestClient{localPort}, std::system_error);
    EXPECT_EQ(trace.count("IdTCPClientDisConnected"), 2u);

    // A second close finds nothing more to do.
    registry->DisConnect(kDevice, kWeb, kStream);
    EXPECT_EQ(events.count(kDisconnected), 2u);
}

TEST_F(StreamTunnelTest, DestroyingTheRegistryClosesOpenLegsOnTheMainThread)
{
    openTunnel(echoing());
    auto client = clientInDataPhase("a");
    registry.reset();
    // The destructor closes the legs itself and fires event 2 before it returns, so no wait is
    // needed.
    EXPECT_EQ(events.count(kDisconnected), 1u);
    EXPECT_TRUE(events.events().back().onMainThread);
    EXPECT_TRUE(eventually([&] { return client->ended(); }));
}

TEST_F(StreamTunnelTest, ClosingDoesNotDeadlockWithAnEventWaitingForTheMainThread)
{
    // Like the tunnel control, the handler hands each event to the main thread and waits
    // (no trace here, so that event 1 is the first hand-off).
    linkvane::relay::setTraceSink({});
    std::atomic<int> handedOver{0};
    std::atomic<bool> handingOver{false};
    relay = std::make_unique<TestRelay>(echoing());
    localPort = freeLocalPort();
    // The handler refers to the two flags above, so the registry must be gone before they are; the
    // reset below sees to that.
    ASSERT_FALSE(registry->Connect(kDevice, kWeb, "127.0.0.1", relay->port(), kStream, token, localPort,
                                   [&](RelayLeg&, linkvane::relay::RelayEvent) {
                                       // Set before the blocking call, so the main thread can tell
                                       // that the worker is about to wait for it.
                                       handingOver = true;
                                       mainThread().runAndWait([&] { ++handedOver; });
                                   }));
    auto client = connectClient();
    // The main thread does not serve meanwhile: event 1 waits in the hand-off.
    for (int i = 0; i < 10000 && !handingOver; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(handingOver);
    // Closing here waits on a worker that is itself waiting for this thread. Unless the close
    // keeps serving handed-over work, neither could go on.
    registry.reset();
    EXPECT_EQ(handedOver, 2); // event 1, handled while closing, and event 2
}

TEST_F(StreamTunnelTest, LegClosedBeforeItsFirstEventStaysSilent)
{
    // The tunnel's DisConnect closes the leg after its relay connect has completed and
    // before event 1: the leg's thread, at the trace line just before the opening, hands
    // the close to the main thread and waits until the leg has been closed.
    openTunnel(echoing());
    // The first flag records that the close was asked for, the second that the leg has been
    // closed.
    std::atomic<bool> closed{false};
    std::atomic<bool> legClosed{false};
    // Runs on the thread that writes the line, as the delivery mode below asks; delivered through
    // the main thread, it could not stop the leg at this point.
    linkvane::relay::setTraceSink(
        [&](const std::string& line) {
            if (line == "IdTCPClientDisConnected") {
                legClosed = true;
                mainThread().notifyWaiters();
            } else if (line.rfind("writing init to ", 0) == 0 && !closed.exchange(true)) {
                // Posted rather than run here, so that the close happens on the main thread. The
                // leg's thread then waits for the leg's close and not for DisConnect to return,
                // which might itself be waiting for this thread.
                mainThread().post([&] { registry->DisConnect(kDevice, kWeb, kStream); });
                eventually([&] { return legClosed.load(); });
            }
        },
        linkvane::relay::TraceDelivery::WritingThread);
    auto client = connectClient();
    EXPECT_TRUE(eventually([&] { return closed && client->ended() && registry->size() == 1; }));
    // The sink refers to local flags, so it is taken out before they go out of scope.
    linkvane::relay::setTraceSink({});
    // A closed leg never shows as open: no event 1 after its close, no event 2 before its event 1.
    EXPECT_EQ(events.count(kConnected), 0u);
    EXPECT_EQ(events.count(kDisconnected), 0u);
}

TEST_F(StreamTunnelTest, TraceFollowsOneClientThroughItsSession)
{
    openTunnel(echoing());
    auto client = clientInDataPhase("hello");
    client->close();
    // Waits for the last line of the session, as lines reach the recorder by way of the main
    // thread.
    ASSERT_TRUE(eventually([&] { return trace.count("server disconnect") == 1; }));
    const auto& lines = trace.lines();
    // Position of the first match; a line that is absent gives the size of the list, one past the
    // last position.
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    // Presence is checked first, because an absent line has the largest position and would pass as
    // the later one in the comparisons below.
    for (const char* line : {"Start Listening", "Server connect", "IdTCPClientConnected", "writing init to 2",
                             "connected 2", "bytes to server: 5", "bytes from server: 5", "server disconnect"})
        EXPECT_LT(at(line), static_cast<std::ptrdiff_t>(lines.size())) << line;
    EXPECT_LT(at("Start Listening"), at("Server connect"));
    EXPECT_LT(at("Server connect"), at("IdTCPClientConnected"));
    EXPECT_LT(at("IdTCPClientConnected"), at("writing init to 2"));
    // Only steps that depend on each other are compared; the order of the two byte counts, for
    // instance, is left open.
    EXPECT_LT(at("connected 2"), at("bytes from server: 5"));
}

TEST_F(StreamTunnelTest, ListenerThatCannotBindFailsConnectAndStaysListed)
{
    openTunnel(echoing());
    const std::uint16_t taken = localPort;
    // Another device asks for the port the first tunnel is listening on, so the bind fails and
    // Connect returns that error.
    EXPECT_EQ(registry->Connect(8, kWeb, "127.0.0.1", relay->port(), kStream, token, taken, events.handler()),
              asio::error::address_in_use);
    ASSERT_EQ(registry->size(), 2u);
    const auto failed = registry->find(8, kWeb, kStream);
    ASSERT_TRUE(failed);
    // A failed tunnel is still found and not retired, so that DisConnect can reach it and retire
    // it like a working one.
    EXPECT_FALSE(failed->retired());
    registry->DisConnect(8, kWeb, kStream);
    EXPECT_TRUE(failed->retired());
}

} // namespace
