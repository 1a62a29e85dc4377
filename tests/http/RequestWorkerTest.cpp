#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <regex>

#include "HttpTestKit.h"
#include "TestHttpServer.h"
#include "TestPki.h"
#include "http/ConnectError.h"
#include "http/DigestAuth.h"

namespace linkvane::test {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// The request written for a given body, method and credentials.
struct RequestRow {
    const char* name;
    std::string body;
    std::string method;
    std::string target;
    std::pair<std::string, std::string> credentials;
    std::string expected; // "HOST" stands for the host line
};

class RequestBytes : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestBytes, AreWrittenExactly)
{
    const RequestRow& row = GetParam();
    TestHttpServer server(HttpExchange{kOk});
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) {
        if (!row.credentials.first.empty())
            w.SetAuth(row.credentials.first, row.credentials.second);
        w.postbody = row.body;
        w.method = row.method;
        w.Connect("localhost", server.port(), row.target, false);
    });
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(server.requestOf(0), std::regex_replace(row.expected, std::regex("HOST\r\n"), "HOST: localhost\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestBytes,
    ::testing::Values(
        RequestRow{"PostWithBody",
                   "a=b",
                   "POST",
                   "/x",
                   {},
                   "POST /x HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
                   "ACCEPT: */*\r\nHOST\r\n\r\na=b"},
        RequestRow{"BodyWithoutMethodIsPost",
                   "a=b&c=d",
                   "",
                   "/p?q=1",
                   {},
                   "POST /p?q=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n"
                   "ACCEPT: */*\r\nHOST\r\n\r\na=b&c=d"},
        RequestRow{"NoBodyNoMethodIsGet", "", "", "/", {}, "GET / HTTP/1.1\r\nACCEPT: */*\r\nHOST\r\n\r\n"},
        RequestRow{"PostWithoutBody", "", "POST", "/x", {}, "POST /x HTTP/1.1\r\nACCEPT: */*\r\nHOST\r\n\r\n"},
        RequestRow{"OtherMethodWithBody",
                   "k",
                   "PUT",
                   "/x",
                   {},
                   "PUT /x HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 1\r\n"
                   "ACCEPT: */*\r\nHOST\r\n\r\nk"},
        RequestRow{"NonAsciiGoesOutAsQuestionMarks",
                   "\xC3\xA9=\xF0\x9F\x98\x80",
                   "",
                   "/\xC3\xA9",
                   {},
                   "POST /? HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 4\r\n"
                   "ACCEPT: */*\r\nHOST\r\n\r\n?=??"},
        RequestRow{
            "BasicCredentials",
            "",
            "",
            "/",
            {"Aladdin", "open sesame"},
            "GET / HTTP/1.1\r\nACCEPT: */*\r\nHOST\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        RequestRow{"UserNameAloneSendsNoBasic",
                   "",
                   "",
                   "/",
                   {"Aladdin", ""},
                   "GET / HTTP/1.1\r\nACCEPT: */*\r\nHOST\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

// A scripted answer and what the worker makes of it.
struct AnswerRow {
    const char* name;
    std::string answer;
    int status;
    int httpCode;
    int clength;
    std::string contentType;
    std::optional<std::string> body;
    std::string redirect = "";
};

class ResponseHandling : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(ResponseHandling, SetsTheOutcomeFields)
{
    const AnswerRow& row = GetParam();
    TestHttpServer server(HttpExchange{row.answer});
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) {
        w.Timeouts = shortTimeouts();
        w.Connect("127.0.0.1", server.port(), "/", false);
    });
    EXPECT_EQ(out.status, row.status);
    EXPECT_EQ(out.httpCode, row.httpCode);
    EXPECT_EQ(out.clength, row.clength);
    EXPECT_EQ(out.contentType, row.contentType);
    EXPECT_EQ(out.body, row.body);
    EXPECT_EQ(out.redirect, row.redirect);
}

const std::string kLong16384(16383, 'x'); // with its CR: 16384 bytes before the LF

// Five head lines within the line limit, together over the head limit.
std::string manyLongLines()
{
    std::string lines;
    for (int i = 0; i < 5; ++i)
        lines += "X-" + std::to_string(i) + ": " + std::string(16000, 'y') + "\r\n";
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseHandling,
    ::testing::Values(
        AnswerRow{"OkWithBody",
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 5\r\n\r\nhello", 1,
                  200, 5, "text/plain", "hello"},
        AnswerRow{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", 1, 204, 0, "", std::nullopt},
        AnswerRow{"ChunkedIsReadAsNoBody",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 1, 200, 0, "",
                  std::nullopt},
        AnswerRow{"Http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 1, 200, 2, "", "ok"},
        AnswerRow{"NotHttpIsSuccessWithoutChecks", "ICY 404 Not Found\r\nContent-Length: 2\r\n\r\nok", 1, 0, 2, "",
                  "ok"},
        AnswerRow{"StatusNotANumber", "HTTP/1.1 20x OK\r\n\r\n", 1, 0, 0, "", std::nullopt},
        AnswerRow{"StatusLineWithoutBlank", "HTTP/1.1\r\n\r\n", -4, 0, 0, "", std::nullopt},
        AnswerRow{"Found", "HTTP/1.1 302 Found\r\nLocation: http://h/y\r\nContent-Length: 3\r\n\r\nabc", -5, 302, 0, "",
                  std::nullopt, " http://h/y"},
        AnswerRow{"MovedWithoutLocation", "HTTP/1.1 301 Moved\r\n\r\n", -5, 301, 0, "", std::nullopt, ""},
        AnswerRow{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", -4, 404, 0, "", std::nullopt},
        AnswerRow{"NotModifiedIsNotSuccess", "HTTP/1.1 304 Not Modified\r\n\r\n", -4, 304, 0, "", std::nullopt},
        AnswerRow{"BasicChallengeIsRefused", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
                  -4, 401, 0, "", std::nullopt},
        AnswerRow{"LowerCaseLengthIsFound", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", 1, 200, 2, "", "ok"},
        AnswerRow{"BlankBeforeColonIsNotFound", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok", 1, 200, 0, "",
                  std::nullopt},
        AnswerRow{"TypeKeepsBlankBeforeSemicolon", "HTTP/1.1 200 OK\r\nContent-Type: text/plain ; x\r\n\r\n", 1, 200, 0,
                  "text/plain ", std::nullopt},
        AnswerRow{"TypeNonAscii", "HTTP/1.1 200 OK\r\nContent-Type: text/pl\xE9in\r\n\r\n", 1, 200, 0,
                  "text/pl\xEF\xBF\xBDin", std::nullopt},
        AnswerRow{"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc", 1, 200, 0, "", std::nullopt},
        AnswerRow{"LengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", 1, 200, -5, "", std::nullopt},
        AnswerRow{"LengthOutOfRange", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc", 1, 200, 0, "",
                  std::nullopt},
        AnswerRow{"FirstLengthCounts", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd", 1, 200,
                  2, "", "ab"},
        AnswerRow{"ShortBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", -7, 200, 10, "", "12345"},
        AnswerRow{"HugeLengthIsTooLargeAndNotRead", "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n12345", -8,
                  200, 2000000000, "", std::nullopt},
        AnswerRow{"LengthOverTheCapIsTooLargeAndNotRead", "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n12345",
                  -8, 200, 67108865, "", std::nullopt},
        AnswerRow{"LengthAtTheCapIsRead", "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n12345", -7, 200, 67108864,
                  "", "12345"},
        AnswerRow{"LengthOfTheOldCapIsRead", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n12345", -7, 200,
                  16777217, "", "12345"},
        AnswerRow{"LineWithoutColonHidesNoLength", "HTTP/1.1 200 OK\r\nContent-Length\r\nContent-Length: 2\r\n\r\nok",
                  1, 200, 2, "", "ok"},
        AnswerRow{"LineWithoutColonHidesNoLocation", "HTTP/1.1 302 Found\r\nLocation\r\nLocation: http://h/y\r\n\r\n",
                  -5, 302, 0, "", std::nullopt, " http://h/y"},
        AnswerRow{"ExtraBytesStayUnread", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789abcdefghij", 1, 200,
                  10, "", "0123456789"},
        AnswerRow{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 1, 200, 2, "", "ok"},
        AnswerRow{"EmptyHead", "\r\nHTTP/1.1 200 OK\r\n\r\n", -1, 0, 0, "", std::nullopt},
        AnswerRow{"EndBeforeEmptyLine", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", -1, 0, 0, "", std::nullopt},
        AnswerRow{"NothingAtAll", "", -1, 0, 0, "", std::nullopt},
        AnswerRow{"LineOf16384Bytes", "HTTP/1.1 200 OK\r\nX-Long: " + kLong16384.substr(8) + "\r\n\r\n", 1, 200, 0, "",
                  std::nullopt},
        AnswerRow{"LineOf16385Bytes", "HTTP/1.1 200 OK\r\nX-Long: " + kLong16384.substr(7) + "\r\n\r\n", -1, 0, 0, "",
                  std::nullopt},
        AnswerRow{"HeadOverItsBound", "HTTP/1.1 200 OK\r\n" + manyLongLines() + "\r\n", -1, 0, 0, "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

class SilentServer : public ::testing::Test {};

TEST_F(SilentServer, AHeadThatNeverComesEndsTheRunAtTheReadTimeout)
{
    TestHttpServer server(HttpExchange{"", false});
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) {
        w.Timeouts = shortTimeouts();
        w.Connect("127.0.0.1", server.port(), "/", false);
    });
    EXPECT_EQ(out.status, -1);
}

TEST_F(SilentServer, ABodyThatStallsEndsAsShort)
{
    TestHttpServer server(HttpExchange{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", false});
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) {
        w.Timeouts = shortTimeouts();
        w.Connect("127.0.0.1", server.port(), "/", false);
    });
    EXPECT_EQ(out.status, -7);
}

TEST_F(SilentServer, AServerTricklingBytesIsCutOffAtTheExchangeDeadline)
{
    HttpExchange trickle{"HTTP/1.1 200 OK\r\nX-Slow: " + std::string(1000, 'x') + "\r\n\r\n"};
    trickle.byteInterval = std::chrono::milliseconds(50);
    TestHttpServer server(trickle);
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) {
        w.Timeouts = shortTimeouts();
        w.Timeouts.exchange = std::chrono::milliseconds(1500);
        w.Connect("127.0.0.1", server.port(), "/", false);
    });
    EXPECT_EQ(out.status, -1);
}

// A stop request while the worker waits for the head or for the body ends the run
// at once, without an outcome (the read time-out is far away).
class StopWhileReading : public ::testing::TestWithParam<const char*> {};

TEST_P(StopWhileReading, EndsTheRunWithoutOutcome)
{
    TestHttpServer server(HttpExchange{GetParam(), false});
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) { w.Connect("127.0.0.1", server.port(), "/", false); },
                                        [&](THTTPcallThread& w) {
                                            ASSERT_TRUE(server.waitRequest());
                                            w.Disconnect();
                                        });
    EXPECT_EQ(out.status, -1);
}

INSTANTIATE_TEST_SUITE_P(Table, StopWhileReading,
                         ::testing::Values("", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"));

TEST(ConnectFailure, EmptyHostSendsNothing)
{
    EXPECT_EQ(runWorker([](THTTPcallThread& w) { w.Connect("", 80, "/", false); }).status, -2);
}

TEST(ConnectFailure, RefusedPortUnresolvableNameAndPortZeroAreNotConnected)
{
    std::uint16_t closedPort = 0;
    {
        TestHttpServer probe(HttpExchange{kOk});
        closedPort = probe.port();
    }
    const WorkerOutcome refused =
        runWorker([&](THTTPcallThread& w) { w.Connect("127.0.0.1", closedPort, "/", false); });
    EXPECT_EQ(refused.status, -3);
    EXPECT_EQ(refused.ioError, asio::error::connection_refused);
    const WorkerOutcome unresolved =
        runWorker([](THTTPcallThread& w) { w.Connect("no-such-host.invalid", 80, "/", false); });
    EXPECT_EQ(unresolved.status, -3);
    EXPECT_EQ(unresolved.ioError, http::ConnectError::NameNotResolved);
    const WorkerOutcome portZero = runWorker([](THTTPcallThread& w) { w.Connect("127.0.0.1", 0, "/", false); });
    EXPECT_EQ(portZero.status, -3);
    EXPECT_TRUE(portZero.ioError);
}

// The Digest exchange against a scripted server: the first request, a challenge, and
// a second request on a new connection that answers it.
class DigestExchange : public ::testing::Test {
protected:
    static std::string challenge(const std::string& params)
    {
        return "HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\nwww-authenticate: DIGEST " + params + "\r\n\r\nnope";
    }

    WorkerOutcome run(const std::vector<HttpExchange>& script)
    {
        server = std::make_unique<TestHttpServer>(script);
        return runWorker([&](THTTPcallThread& w) {
            w.SetAuth("alice", "secret");
            w.postbody = "a=b";
            w.Connect("localhost", server->port(), "/login", false);
        });
    }

    std::unique_ptr<TestHttpServer> server;
};

TEST_F(DigestExchange, SecondPassCarriesTheAnswerInsteadOfBasic)
{
    const std::string line = "www-authenticate: DIGEST realm=\"r s\", nonce=\"abc==\", qop=\"auth\", opaque=\"op\"";
    const WorkerOutcome out = run({{challenge("realm=\"r s\", nonce=\"abc==\", qop=\"auth\", opaque=\"op\"")}, {kOk}});
    EXPECT_EQ(out.status, 1);
    ASSERT_EQ(server->connectionCount(), 2u);
    EXPECT_NE(server->requestOf(0).find("\r\nAuthorization: Basic "), std::string::npos);

    const std::string second = server->requestOf(1);
    std::smatch cnonce;
    ASSERT_TRUE(std::regex_search(second, cnonce, std::regex("cnonce=\"([0-9A-F]{8})\"")));
    const auto expected = http::digestAuthLine({line, "alice", "secret", "POST", "/login", "a=b", cnonce[1].str()});
    ASSERT_TRUE(expected);
    EXPECT_EQ(second,
              "POST /login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
              "ACCEPT: */*\r\nHOST: localhost\r\n"
                  + *expected + "\r\n\r\na=b");
}

TEST_F(DigestExchange, ASecondChallengeIsRefused)
{
    const std::string again = challenge("realm=\"r\", nonce=\"n\"");
    EXPECT_EQ(run({{again}, {again}, {kOk}}).status, -4);
    EXPECT_EQ(server->connectionCount(), 2u);
}

TEST_F(DigestExchange, OfSeveralChallengesTheFirstAnswerableOneIsAnswered)
{
    const std::string sha = "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\", algorithm=SHA-256, nonce=\"n1\"";
    const std::string md5 = "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\", algorithm=MD5, nonce=\"n2\"";
    const WorkerOutcome out = run({{"HTTP/1.1 401 Unauthorized\r\n" + sha + "\r\n" + md5 + "\r\n\r\n"}, {kOk}});
    EXPECT_EQ(out.status, 1);
    const std::string second = server->requestOf(1);
    std::smatch cnonce;
    ASSERT_TRUE(std::regex_search(second, cnonce, std::regex("cnonce=\"([0-9A-F]{8})\"")));
    const auto expected = http::digestAuthLine({md5, "alice", "secret", "POST", "/login", "a=b", cnonce[1].str()});
    ASSERT_TRUE(expected);
    EXPECT_NE(second.find("\r\n" + *expected + "\r\n"), std::string::npos) << second;
}

class UnansweredChallenge : public DigestExchange, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnansweredChallenge, IsRetriedWithoutAuthorization)
{
    const WorkerOutcome out = run({{challenge(GetParam())}, {"HTTP/1.1 401 Unauthorized\r\n\r\n"}});
    EXPECT_EQ(out.status, -4);
    EXPECT_EQ(out.httpCode, 401);
    EXPECT_EQ(server->requestOf(1).find("Authorization"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, UnansweredChallenge,
                         ::testing::Values("realm=\"r\", nonce=\"n\", qop=\"auth-int-x\"",
                                           "realm=\"r\", nonce=\"n\rInjected: 1\", qop=\"auth\"",
                                           "realm=\"r\x01\", nonce=\"n\", qop=\"auth\""));

// TLS against the test CA: verified against the trusted roots and the host, an
// address matched as an address.
struct TlsRow {
    const char* name;
    std::vector<std::string> altNames;
    const char* host;
    bool trustTestCa;
    int status;
    std::error_code ioError;
    TestPki::CertificateOptions certificate{};
};

class TlsVerification : public ::testing::TestWithParam<TlsRow> {};

TEST_P(TlsVerification, AcceptsOnlyAMatchingTrustedCertificate)
{
    const TlsRow& row = GetParam();
    TestPki pki;
    TestHttpServer server(HttpExchange{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                          pki.issue(row.host, row.altNames, row.certificate));
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) {
        if (row.trustTestCa)
            w.TrustedCaFile = pki.caFile().string();
        w.Connect(row.host, server.port(), "/", true);
    });
    EXPECT_EQ(out.status, row.status);
    EXPECT_EQ(out.ioError, row.ioError) << out.ioError.message();
    if (row.status == -3) {
        EXPECT_EQ(server.requestOf(0), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsVerification,
    ::testing::Values(
        TlsRow{"HostName", {"DNS:localhost"}, "localhost", true, 1, {}},
        TlsRow{"IpAddress", {"IP:127.0.0.1"}, "127.0.0.1", true, 1, {}},
        TlsRow{"UntrustedCa", {"DNS:localhost"}, "localhost", false, -3, http::ConnectError::CertificateNotTrusted},
        TlsRow{
            "OtherHostName", {"DNS:other.example"}, "localhost", true, -3, http::ConnectError::CertificateNameMismatch},
        TlsRow{
            "AddressOnlyAsName", {"DNS:127.0.0.1"}, "127.0.0.1", true, -3, http::ConnectError::CertificateNameMismatch},
        TlsRow{"NameForAddress", {"DNS:localhost"}, "127.0.0.1", true, -3, http::ConnectError::CertificateNameMismatch},
        TlsRow{"SubjectNameWithoutAltNames", {}, "localhost", true, -3, http::ConnectError::CertificateNameMismatch},
        TlsRow{"Expired",
               {"DNS:localhost"},
               "localhost",
               true,
               -3,
               http::ConnectError::CertificateExpired,
               {-30 * 24 * 3600, -24 * 3600}},
        TlsRow{"NotYetValid",
               {"DNS:localhost"},
               "localhost",
               true,
               -3,
               http::ConnectError::CertificateNotYetValid,
               {24 * 3600, 30 * 24 * 3600}},
        TlsRow{"WeakKey",
               {"DNS:localhost"},
               "localhost",
               true,
               -3,
               http::ConnectError::CertificateWeakKey,
               {-3600, 7 * 24 * 3600, true, 1024}},
        TlsRow{"WeakSignature",
               {"DNS:localhost"},
               "localhost",
               true,
               -3,
               http::ConnectError::CertificateWeakSignature,
               {-3600, 7 * 24 * 3600, false, 2048, true}}),
    [](const auto& info) { return info.param.name; });

TEST(TlsConnect, AHandshakeThatNeverComesIsBounded)
{
    TestPki pki;
    HttpExchange slow{kOk};
    slow.handshakeDelay = std::chrono::milliseconds(3500);
    TestHttpServer server(slow, pki.localhost());
    const WorkerOutcome out = runWorker([&](THTTPcallThread& w) {
        w.Timeouts = shortTimeouts();
        w.TrustedCaFile = pki.caFile().string();
        w.Connect("localhost", server.port(), "/", true);
    });
    EXPECT_EQ(out.status, -3);
    EXPECT_EQ(out.ioError, asio::error::timed_out);
}

TEST(StopRequest, SetWhileConnectingEndsTheRunWithoutWriting)
{
    TestPki pki;
    HttpExchange slow{kOk};
    slow.handshakeDelay = std::chrono::milliseconds(400);
    TestHttpServer server(slow, pki.localhost());
    const WorkerOutcome out = runWorker(
        [&](THTTPcallThread& w) {
            w.TrustedCaFile = pki.caFile().string();
            w.postbody = "a=b";
            w.Connect("localhost", server.port(), "/", true);
        },
        [](THTTPcallThread& w) { w.Disconnect(); });
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(server.requestOf(0), "");
}

} // namespace
} // namespace linkvane::test
