/*
 * Runs THTTPcall against local test servers and checks both ends: what the call reports through
 * its handlers, and which connections and requests the servers saw. Connect starts a worker
 * thread, and a redirect that is followed goes on in a further one, so call->Thread is the last of
 * them. A worker's end is delivered on the main thread, so a test has to wait in a way that serves
 * hand-offs there. A call may be destroyed while its worker runs; the worker then ends alone, and
 * the fixture waits until none is left.
 */
#include <gtest/gtest.h>

#include <thread>

#include "HttpTestKit.h"
#include "TestHttpServer.h"
#include "TestPki.h"
#include "http/DetachedWorkers.h"

namespace linkvane::test {
namespace {

// The length is counted in bytes, as HTTP wants it: a euro sign in the body adds three.
std::string textAnswer(const std::string& type, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

// A location may hold $PORT, which stands for the answering server's own port. That port is known
// only once the server exists, while its answers are already needed to construct it.
std::string redirectTo(const std::string& location, const char* status = "302 Found")
{
    return std::string("HTTP/1.1 ") + status + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

std::string url(std::uint16_t port, const std::string& path = "/", const char* host = "127.0.0.1",
                const char* scheme = "http")
{
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
}

class Call : public ::testing::Test {
protected:
    // The call goes first, which lets go of a worker still running; waiting then keeps that worker
    // out of the next test's counts. Without the reset, probe would be destroyed before call, as
    // members go in reverse order. A test that has destroyed the call already loses nothing here.
    void TearDown() override
    {
        call.reset();
        EXPECT_TRUE(allWorkersReleased());
    }

    // Starts the call, with the sign-in-like body unless told otherwise, and waits for its end.
    void run(const std::string& to, const std::string& method = "POST", const std::string& body = "user=a&pass=b")
    {
        call->post = body;
        call->OnFinished = probe.handler();
        call->OnFailed = probe.failHandler();
        call->Timeouts = shortTimeouts();
        call->Connect(to, method);
        // The wait ends with the worker, whether or not OnFinished ran. A failed ASSERT leaves
        // only this function and not the test, so the tests check probe.finished themselves.
        ASSERT_TRUE(probe.waitEnd(*call));
    }

    // Held by pointer so that a test can destroy the call in the middle of a request.
    std::unique_ptr<THTTPcall> call = std::make_unique<THTTPcall>();
    CallProbe probe;
};

struct BodyRow {
    const char* name;
    std::string type;
    std::string bytes;
    // When false, body is expected empty, though the stream still holds the bytes.
    bool bodyText;
    std::string body;
};

class CallBody : public Call, public ::testing::WithParamInterface<BodyRow> {};

// The stream gives the bytes as they came for every type, while body is the same content decoded
// to UTF-8 and is filled only for text.
TEST_P(CallBody, IsTextOnlyForPlainTextOrXmlWithALength)
{
    const BodyRow& row = GetParam();
    TestHttpServer server(HttpExchange{textAnswer(row.type, row.bytes)});
    run(url(server.port()));
    ASSERT_TRUE(probe.finished);
    EXPECT_EQ(probe.finished->status, 1);
    EXPECT_EQ(probe.finished->httpCode, 200);
    EXPECT_EQ(probe.finished->bodyText, row.bodyText);
    EXPECT_EQ(probe.finished->body, row.body);
    EXPECT_EQ(probe.finished->stream.value_or(""), row.bytes);
}

// Text that is not valid UTF-8 is read as Windows-1252: E9 becomes é and 80 the euro sign. The
// overlong C0 AF counts as invalid too and gives two characters. The type is compared with its
// case, so "Text/Plain" is no text, and neither is an empty body.
INSTANTIATE_TEST_SUITE_P(
    Table, CallBody,
    ::testing::Values(BodyRow{"PlainText", "text/plain", "*ok", true, "*ok"},
                      BodyRow{"Utf8", "text/plain; charset=UTF-8",
                              "K\xC3\xBC"
                              "che \xE2\x82\xAC",
                              true,
                              "K\xC3\xBC"
                              "che \xE2\x82\xAC"},
                      BodyRow{"Windows1252", "application/xml", "caf\xE9 \x80", true, "caf\xC3\xA9 \xE2\x82\xAC"},
                      BodyRow{"Utf8OverlongIsWindows1252", "text/plain", "\xC0\xAF", true, "\xC3\x80\xC2\xAF"},
                      BodyRow{"EmptyPlainText", "text/plain", "", false, ""},
                      BodyRow{"CaseMatters", "Text/Plain", "ok", false, ""},
                      BodyRow{"Json", "application/json", "{}", false, ""}),
    [](const auto& info) { return info.param.name; });

// The second request is compared whole, so a header added to it, Authorization included, fails the
// test. The PUT turns into a POST with the same 13 bytes of body.
TEST_F(Call, ARedirectToTheSameServerResendsTheBodyAsPostWithoutCredentials)
{
    TestHttpServer server({HttpExchange{redirectTo("http://127.0.0.1:$PORT/next?x=1", "301 Moved Permanently")},
                           HttpExchange{textAnswer("text/plain", "done")}});
    call->SetAuth("user", "pw");
    run(url(server.port(), "/start"), "PUT");
    ASSERT_TRUE(probe.finished);
    EXPECT_EQ(probe.finished->body, "done");
    // The redirect itself is not reported; the handler runs once, for the final answer.
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(server.requestOf(0).substr(0, 21), "PUT /start HTTP/1.1\r\n");
    EXPECT_NE(server.requestOf(0).find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(server.requestOf(1),
              "POST /next?x=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 13\r\nACCEPT: */*\r\nHOST: 127.0.0.1\r\n\r\nuser=a&pass=b");
}

// Neither a body nor SetAuth is given here. The helper run() would send its default body, which
// counts as credentials and stops a redirect to another host.
TEST_F(Call, ARedirectWithoutCredentialsMayGoToAnotherHost)
{
    // Built first, because its port goes into the other server's answer.
    TestHttpServer second(HttpExchange{textAnswer("text/plain", "done")});
    TestHttpServer first(HttpExchange{redirectTo(url(second.port(), "/next", "localhost"))});
    call->OnFinished = probe.handler();
    call->Connect(url(first.port()), "GET");
    ASSERT_TRUE(probe.waitEnd(*call));
    ASSERT_TRUE(probe.finished);
    EXPECT_EQ(probe.finished->body, "done");
}

// A request that carries credentials (a body, or those of SetAuth) is redirected
// elsewhere: the call fails with a reason, and nothing reaches the other server.
struct ElsewhereRow {
    const char* name;
    const char* host; // of the redirect's target; the first server is 127.0.0.1
    // When false, the redirect leads back to the first server's port under another host name.
    bool otherPort;
    bool setAuth;
    std::string body;
};

class RedirectElsewhere : public Call, public ::testing::WithParamInterface<ElsewhereRow> {};

TEST_P(RedirectElsewhere, FailsWithAReasonAndSendsNothingThere)
{
    const ElsewhereRow& row = GetParam();
    TestHttpServer other(HttpExchange{textAnswer("text/plain", "stolen")});
    const std::string location =
        row.otherPort ? url(other.port(), "/x", row.host) : std::string("http://") + row.host + ":$PORT/x";
    // The second answer is there for the rows that lead back to this server: if the redirect were
    // followed, the call would finish with it and the test would notice.
    TestHttpServer server({HttpExchange{redirectTo(location)}, HttpExchange{textAnswer("text/plain", "stolen")}});
    call->OnFailed = probe.failHandler();
    if (row.setAuth)
        call->SetAuth("user", "pw");
    call->post = row.body;
    call->OnFinished = probe.handler();
    call->Timeouts = shortTimeouts();
    call->Connect(url(server.port()), "POST");
    // Waiting for either handler lets a call that wrongly finishes fail at the next line instead
    // of using up the whole wait.
    ASSERT_TRUE(eventually([&] { return probe.failed.has_value() || probe.finished.has_value(); }));
    EXPECT_FALSE(probe.finished);
    ASSERT_TRUE(probe.failed);
    EXPECT_EQ(probe.failed->StatusCode, THTTPcallThread::kRedirect);
    EXPECT_NE(probe.failReason().find("another server"), std::string::npos) << probe.failReason();
    EXPECT_EQ(other.connectionCount(), 0u);
    EXPECT_EQ(server.connectionCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RedirectElsewhere,
    ::testing::Values(ElsewhereRow{"OtherHostWithBody", "localhost", false, false, "username=u&password=pw"},
                      ElsewhereRow{"OtherPortWithBody", "127.0.0.1", true, false, "username=u&password=pw"},
                      ElsewhereRow{"OtherHostWithBasicAuth", "localhost", false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilentRow {
    const char* name;
    std::string answer;
    int statusCode;          // the last worker's outcome
    std::string hostname;    // the last worker's host
    bool credentials = true; // the request carries a body
};

class SilentFailure : public Call, public ::testing::WithParamInterface<SilentRow> {};

// The outcome is read from the worker, which the call keeps after its end.
TEST_P(SilentFailure, EndsWithoutOnFinished)
{
    TestHttpServer server(HttpExchange{GetParam().answer});
    run(url(server.port()), "POST", GetParam().credentials ? "user=a&pass=b" : "");
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, GetParam().statusCode);
    EXPECT_EQ(call->Thread->FHostname, GetParam().hostname);
}

// Without credentials the missing Location is followed as an empty address, so a further worker
// with an empty host is the last one and ends with -2. With credentials the first worker stays the
// last.
INSTANTIATE_TEST_SUITE_P(
    Table, SilentFailure,
    ::testing::Values(SilentRow{"NonTwoHundred", "HTTP/1.1 404 Not Found\r\n\r\n", -4, "127.0.0.1"},
                      SilentRow{"RedirectWithoutLocation", "HTTP/1.1 302 Found\r\n\r\n", -2, "", false},
                      // With credentials it is not followed: its host is not the server's.
                      SilentRow{"NoLocationWithCredentials", "HTTP/1.1 302 Found\r\n\r\n", -5, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relative Location is resolved against the request's URL: the same server, over TLS
// too, with the credentials the request carries.
struct RelativeRow {
    const char* name;
    std::string location;
    // A fragment is for the client alone and must not show up here.
    std::string nextRequestLine;
};

class RelativeRedirect : public Call, public ::testing::WithParamInterface<RelativeRow> {};

// The request goes to /dir/page?x=1. So "next" replaces only the last part of the path, "?y=2"
// keeps the path and replaces the query, and "//localhost" takes over just the scheme. The request
// carries a body, so a target resolved to another server would fail the call.
TEST_P(RelativeRedirect, GoesToTheSameServer)
{
    TestPki pki;
    TestHttpServer server(
        {HttpExchange{redirectTo(GetParam().location)}, HttpExchange{textAnswer("text/plain", "done")}},
        pki.localhost());
    // The server's certificate comes from the test's own authority, so the handshake succeeds only
    // if the call knows that authority before it connects.
    call->TrustedCaFile = pki.caFile().string();
    call->Timeouts = tlsTimeouts();
    run(url(server.port(), "/dir/page?x=1", "localhost", "https"));
    ASSERT_TRUE(probe.finished) << probe.failReason();
    EXPECT_EQ(probe.finished->body, "done");
    EXPECT_EQ(server.requestOf(1).substr(0, server.requestOf(1).find("\r\n")), GetParam().nextRequestLine);
}

INSTANTIATE_TEST_SUITE_P(Table, RelativeRedirect,
                         ::testing::Values(RelativeRow{"AbsolutePath", "/next?y=2", "POST /next?y=2 HTTP/1.1"},
                                           RelativeRow{"RelativePath", "next", "POST /dir/next HTTP/1.1"},
                                           RelativeRow{"QueryOnly", "?y=2", "POST /dir/page?y=2 HTTP/1.1"},
                                           RelativeRow{"WithFragment", "/next#part", "POST /next HTTP/1.1"},
                                           RelativeRow{"NetworkPath", "//localhost:$PORT/other",
                                                       "POST /other HTTP/1.1"},
                                           RelativeRow{"AbsoluteWithFragment", "https://localhost:$PORT/abs?z=3#part",
                                                       "POST /abs?z=3 HTTP/1.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server gives its single answer to every connection, and that answer leads back to it. The
// first request and one for each redirect allowed make the limit plus one connections.
TEST_F(Call, ARedirectLoopEndsAtTheLimit)
{
    TestHttpServer server(HttpExchange{redirectTo("http://127.0.0.1:$PORT/again")});
    run(url(server.port()));
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -5);
    EXPECT_EQ(server.connectionCount(), std::size_t{THTTPcall::kRedirectLimit} + 1);
}

TEST_F(Call, ARedirectFromTlsToPlainIsNotFollowed)
{
    TestPki pki;
    TestHttpServer plain(HttpExchange{textAnswer("text/plain", "in the clear")});
    TestHttpServer tls(HttpExchange{redirectTo(url(plain.port()))}, pki.localhost());
    call->TrustedCaFile = pki.caFile().string();
    call->Timeouts = tlsTimeouts();
    run(url(tls.port(), "/", "localhost", "https"));
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -5);
    // Zero connections shows that the target was not even contacted, which is more than the
    // missing answer proves.
    EXPECT_EQ(plain.connectionCount(), 0u);
}

// The carriage return has no line feed after it, so it stays inside the Location value. Copied
// into the next request line, it could begin a header there.
TEST_F(Call, ALocationWithAControlCharacterIsNotFollowed)
{
    TestHttpServer server(HttpExchange{redirectTo("http://127.0.0.1:$PORT/x\rInjected: 1")});
    run(url(server.port()));
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -5);
    EXPECT_EQ(server.connectionCount(), 1u);
}

// The handler still uses its captures and the body after destroying the call, so neither may live
// in the call at that point. The sender is compared first, while the pointer is valid.
TEST_F(Call, AHandlerMayDestroyTheCall)
{
    TestHttpServer server(HttpExchange{textAnswer("text/plain", "bye")});
    bool handled = false;
    call->OnFinished = [&](THTTPcall* sender, int, int, bool, const std::string& body) {
        EXPECT_EQ(sender, call.get());
        call.reset();
        handled = body == "bye";
    };
    call->Connect(url(server.port()), "POST");
    EXPECT_TRUE(eventually([&] { return handled; }));
    EXPECT_TRUE(allWorkersReleased());
}

// A TLS server that holds its handshake back keeps the worker connecting meanwhile.
class SlowHandshake : public Call {
protected:
    SlowHandshake() : server(slowExchange(), pki.localhost()) { call->TrustedCaFile = pki.caFile().string(); }

    static HttpExchange slowExchange()
    {
        HttpExchange exchange{textAnswer("text/plain", "late")};
        // Long enough for a test to act on the call while the handshake is still pending.
        exchange.handshakeDelay = std::chrono::milliseconds(400);
        return exchange;
    }

    // Returns at once, unlike run(), so the test goes on while the worker is connecting.
    void start()
    {
        call->post = "a=b";
        call->OnFinished = probe.handler();
        call->Connect(url(server.port(), "/", "localhost", "https"), "POST");
    }

    // Called once the worker has ended; it may have been stopped before it connected.
    void expectNoRequestSent()
    {
        if (server.connectionCount() > 0) {
            EXPECT_EQ(server.requestOf(0), "");
        }
    }

    // Must stay declared before server, whose construction uses its certificate.
    TestPki pki;
    TestHttpServer server;
};

TEST_F(SlowHandshake, DestroyingTheCallWhileConnectingLetsTheWorkerEndAlone)
{
    start();
    call.reset();
    // The worker still counts right after the reset, which shows that destroying the call does not
    // wait for it.
    EXPECT_EQ(THTTPcallThread::liveCount(), 1);
    EXPECT_TRUE(allWorkersReleased());
    expectNoRequestSent();
    EXPECT_FALSE(probe.finished);
}

// The call itself stays alive, so its worker's end can be awaited and its status read.
TEST_F(SlowHandshake, DisconnectStopsTheRequestSilently)
{
    start();
    call->Disconnect();
    ASSERT_TRUE(probe.waitEnd(*call));
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -1);
    expectNoRequestSent();
}

TEST_F(Call, DestroyingTheCallWhileItsWorkerHandsOverItsEnd)
{
    TestHttpServer server(HttpExchange{textAnswer("text/plain", "x")});
    call->OnFinished = probe.handler();
    call->Connect(url(server.port()), "POST");
    // Without serving hand-offs, wait until the worker is done and waits for the
    // main thread; then destroy the call before its end is delivered.
    while (server.connectionCount() == 0 || !server.connection(0).ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The server may see the connection end a little before the worker reaches its hand-off, so
    // the pause gives it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    call.reset();
    EXPECT_TRUE(allWorkersReleased());
    EXPECT_FALSE(probe.finished);
}

// The program's hand-off goes while a call's worker still waits for its answer: the
// detached worker is cancelled and released first, and never reaches the hand-off.
TEST(Shutdown, DetachedWorkersEndBeforeTheHandOffGoes)
{
    // Kept so that the suite's own hand-off can be put back at the end; the tests that follow
    // depend on it.
    MainThread& suiteHandOff = mainThread();
    TestHttpServer server(HttpExchange{"", false});
    auto handOff = std::make_unique<MainThread>();
    setMainThread(handOff.get());
    {
        // Declared before the call, so it is destroyed after it: by the closing brace the call's
        // worker has been detached, and the destructor then ends it.
        const http::DetachedWorkersEnd endWorkers;
        auto call = std::make_unique<THTTPcall>();
        call->Connect(url(server.port()), "GET");
        EXPECT_TRUE(server.waitRequest());
        call.reset();
        EXPECT_EQ(http::detachedWorkerCount(), 1u);
    }
    EXPECT_EQ(http::detachedWorkerCount(), 0u);
    EXPECT_EQ(THTTPcallThread::liveCount(), 0);
    // The server's threads report to the installed hand-off too: let them finish first.
    EXPECT_TRUE(eventually([&] { return server.connection(0).ended; }));
    // The suite's hand-off is installed again before the local one goes, so mainThread() does not
    // refer to a destroyed object.
    setMainThread(&suiteHandOff);
    handOff.reset();
}

} // namespace
} // namespace linkvane::test
