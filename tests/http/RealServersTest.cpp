#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "ApacheServer.h"
#include "HttpTestKit.h"
#include "NginxServer.h"
#include "OpensslServer.h"
#include "TestPki.h"
#include "PythonDigestServer.h"
#include "http/ConnectError.h"

namespace linkvane::test {
namespace {

// Calls against servers that nobody on this project wrote, each started by the test
// on 127.0.0.1 with a certificate from the test CA and stopped with it.
class RealServer : public ::testing::Test {
protected:
    void TearDown() override
    {
        call.reset();
        EXPECT_TRUE(allWorkersReleased());
    }

    void run(const std::string& url, const std::string& body)
    {
        call->post = body;
        call->TrustedCaFile = pki.caFile().string();
        call->OnFinished = probe.handler();
        call->Connect(url, "POST");
        ASSERT_TRUE(probe.waitEnd(*call));
    }

    static std::string https(std::uint16_t port, const std::string& path, const char* host = "localhost")
    {
        return std::string("https://") + host + ":" + std::to_string(port) + path;
    }

    TestPki pki;
    std::unique_ptr<THTTPcall> call = std::make_unique<THTTPcall>();
    CallProbe probe;
};

TEST_F(RealServer, ApacheDigestPostSucceedsAfterOneRetry)
{
    ApacheServer apache(pki.localhost(), "alice", "s3cret");
    call->SetAuth("alice", "s3cret");
    run(https(apache.port(), ApacheServer::kEchoPath), "a=b&c=%C3%A9");
    ASSERT_TRUE(probe.finished) << apache.errorLog();
    EXPECT_EQ(probe.finished->httpCode, 200);
    EXPECT_TRUE(probe.finished->bodyText);
    EXPECT_EQ(probe.finished->body, "got:a=b&c=%C3%A9");
}

TEST_F(RealServer, ApacheRefusesAWrongPassword)
{
    ApacheServer apache(pki.localhost(), "alice", "s3cret");
    call->SetAuth("alice", "wrong");
    run(https(apache.port(), ApacheServer::kEchoPath, "127.0.0.1"), "a=b");
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -4);
    EXPECT_EQ(call->Thread->HTTPcode, 401);
}

// Real Digest servers of other kinds, each answered with the right password and
// refused with a wrong one.
struct DigestServerRow {
    const char* name;
    const char* script;
};

class OtherDigestServer : public RealServer, public ::testing::WithParamInterface<DigestServerRow> {};

TEST_P(OtherDigestServer, AcceptsTheAnswer)
{
    PythonDigestServer server(GetParam().script, "alice", "s3cret");
    call->SetAuth("alice", "s3cret");
    run(server.url("/echo"), "a=b&c=d");
    ASSERT_TRUE(probe.finished) << server.log();
    EXPECT_EQ(probe.finished->httpCode, 200);
    EXPECT_EQ(probe.finished->body, "got:a=b&c=d");
}

TEST_P(OtherDigestServer, RefusesAWrongPassword)
{
    PythonDigestServer server(GetParam().script, "alice", "s3cret");
    call->SetAuth("alice", "wrong");
    run(server.url("/echo"), "a=b");
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -4);
    EXPECT_EQ(call->Thread->HTTPcode, 401);
}

INSTANTIATE_TEST_SUITE_P(Table, OtherDigestServer,
                         ::testing::Values(DigestServerRow{"TwistedMd5SessWithOpaque", PythonDigestServer::kTwisted},
                                           DigestServerRow{"Rfc2069WithoutQop", PythonDigestServer::kRfc2069}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RealServer, NginxRedirectIsFollowedToATextAnswer)
{
    NginxServer nginx(pki.localhost());
    run(https(nginx.tlsPort(), "/redirect"), "a=b");
    ASSERT_TRUE(probe.finished);
    EXPECT_EQ(probe.finished->httpCode, 200);
    EXPECT_EQ(probe.finished->contentType, "text/plain");
    EXPECT_TRUE(probe.finished->bodyText);
    EXPECT_EQ(probe.finished->body, NginxServer::kText);
}

TEST_F(RealServer, NginxRedirectToPlainHttpIsNotFollowed)
{
    NginxServer nginx(pki.localhost());
    run(https(nginx.tlsPort(), "/to-plain"), "a=b");
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -5);
}

TEST_F(RealServer, NginxRedirectLoopEndsAtTheLimit)
{
    NginxServer nginx(pki.localhost());
    run(https(nginx.tlsPort(), "/loop"), "a=b");
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -5);
}

TEST_F(RealServer, ACertificateForAnotherHostIsRefused)
{
    NginxServer nginx(pki.issue("other", {"DNS:other.example"}));
    run(https(nginx.tlsPort(), "/text"), "a=b");
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(call->Thread->StatusCode, -3);
}

// What a TLS server offers decides the handshake: TLS 1.2 with forward secrecy, or 1.3.
struct TlsOffer {
    const char* name;
    std::vector<std::string> options; // of openssl s_server
    bool rsaKey;
    bool accepted;
    std::error_code ioError; // when refused
};

class TlsOffered : public RealServer, public ::testing::WithParamInterface<TlsOffer> {};

TEST_P(TlsOffered, DecidesTheHandshake)
{
    const TlsOffer& offer = GetParam();
    TestPki::CertificateOptions certificate;
    certificate.rsaKey = offer.rsaKey;
    OpensslServer server(pki.issue("localhost", {"DNS:localhost"}, certificate), offer.options);
    // The server's status page answers no POST: a connection that gets that far is the
    // accepted handshake, and the short time-out ends the call.
    call->Timeouts = shortTimeouts();
    run(https(server.port(), "/"), "a=b");
    if (offer.accepted) {
        EXPECT_NE(call->Thread->StatusCode, -3) << call->Thread->IoError.message();
    } else {
        EXPECT_EQ(call->Thread->StatusCode, -3);
        EXPECT_EQ(call->Thread->IoError, offer.ioError) << call->Thread->IoError.message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsOffered,
    ::testing::Values(
        TlsOffer{"Tls13Only", {"-tls1_3"}, false, true, {}},
        TlsOffer{"Tls12ForwardSecret", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, false, true, {}},
        TlsOffer{
            "Tls10Only", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, false, false, http::ConnectError::OldTlsVersion},
        TlsOffer{"RsaKeyExchangeOnly",
                 {"-tls1_2", "-cipher", "AES128-SHA"},
                 true,
                 false,
                 http::ConnectError::HandshakeFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// The headless driver, as later checks run it.
class Driver : public ::testing::Test {
protected:
    struct Result {
        int exitCode;
        std::string output;
    };

    static Result runTool(const std::string& arguments)
    {
        const std::string command = std::string(LINKVANE_HTTP_TOOL) + " " + arguments + " 2>&1";
        std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
        std::string output;
        char buffer[4096];
        while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
            output.append(buffer, n);
        const int status = pclose(pipe.release());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    TestPki pki;
};

TEST_F(Driver, PrintsTheOutcomeAndTheTextBody)
{
    NginxServer nginx(pki.localhost());
    const std::string ca = " --ca " + pki.caFile().string() + " ";
    const Result ok = runTool("--post a=b" + ca + "https://localhost:" + std::to_string(nginx.tlsPort()) + "/redirect");
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.output, std::string("status 1 http 200 type text/plain text 1\nbody\n") + NginxServer::kText + "\n");

    const Result refused = runTool("https://localhost:" + std::to_string(nginx.tlsPort()) + "/text");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "failed -3\n");
}

} // namespace
} // namespace linkvane::test
