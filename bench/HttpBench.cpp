// linkvane-http-bench [REQUESTS]
//
// Sequential POSTs of a sign-in-sized form body over TLS to a local nginx: first
// through THTTPcall (a new connection per request, as always), then through one curl
// process doing the same requests with "Connection: close", so that it too makes a
// new connection per request. Prints the requests per second of both and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

#include "NginxServer.h"
#include "TestPki.h"
#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "http/HTTPcall.h"
#include "http/DetachedWorkers.h"

namespace {

using Clock = std::chrono::steady_clock;
using linkvane::http::THTTPcall;
using linkvane::http::urlEncode;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The sign-in request's body: credentials, as the service client sends them.
std::string signInBody()
{
    // Only the values are encoded, so the & and = that part the fields stay bare.
    return "username=" + urlEncode("installer.account@example-building.com")
        + "&password=" + urlEncode("c0rrect horse battery staple!");
}

// Runs the requests one after another, each with its own THTTPcall, and divides their number by
// the whole wall time: 300 requests in 1.5 s make 200 a second. One failed request voids the run,
// since a request that fails early would flatter the rate.
double linkvaneRate(const std::string& url, const std::string& caFile, const std::string& body, int requests)
{
    int succeeded = 0;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        THTTPcall call;
        call.post = body;
        call.TrustedCaFile = caFile;
        bool finished = false;
        // Success is counted by the bodyText flag. The callback writes to locals by reference, so
        // it must not run after this round of the loop is left.
        call.OnFinished = [&](THTTPcall*, int, int, bool bodyText, const std::string&) {
            finished = true;
            succeeded += bodyText ? 1 : 0;
        };
        call.Connect(url, "POST");
        // The main thread serves hand-offs while it waits. The second condition ends the wait for
        // a call whose thread stops without OnFinished having run.
        linkvane::mainThread().serveUntil([&] { return finished || !call.ThreadActive; });
    }
    const double elapsed = seconds(Clock::now() - start);
    if (succeeded != requests)
        throw std::runtime_error("THTTPcall: " + std::to_string(requests - succeeded) + " requests failed");
    return requests / elapsed;
}

// Puts all the requests into one config file for a single curl process. The time runs from that
// process's start to its exit, so its start-up is shared out over the requests and weighs more
// when they are few.
double curlRate(const std::string& url, const std::string& caFile, const std::string& body, int requests,
                const linkvane::test::TempDir& dir)
{
    std::ofstream config(dir / "curl.cfg");
    // The lowest and highest version together pin TLS 1.2, data makes each request a POST, and
    // fail turns an HTTP error status into a curl error.
    config << "silent\nshow-error\nfail\ncacert = \"" << caFile << "\"\n"
           << "tlsv1.2\ntls-max = \"1.2\"\nheader = \"Connection: close\"\ndata = \"" << body << "\"\n";
    // curl pairs urls with outputs in order, so each url needs an output line of its own to keep
    // its answer off the terminal.
    for (int i = 0; i < requests; ++i)
        config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    // Closing flushes the file before curl reads it.
    config.close();
    const std::string command = "curl -K " + (dir / "curl.cfg").string();
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double elapsed = seconds(Clock::now() - start);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("curl failed");
    return requests / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    linkvane::ignoreBrokenPipes();
    const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
    // atoi gives 0 for text that is not a number, so such an argument ends here too.
    if (requests <= 0) {
        std::cerr << "usage: linkvane-http-bench [REQUESTS]\n";
        return 2;
    }
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);
    // Declared after mainThread and so destroyed before it.
    const linkvane::http::DetachedWorkersEnd endWorkers;
    try {
        linkvane::test::TestPki pki;
        linkvane::test::NginxServer nginx(pki.localhost());
        const std::string url = "https://localhost:" + std::to_string(nginx.tlsPort()) + "/text";
        const std::string body = signInBody();
        const std::string ca = pki.caFile().string();

        linkvaneRate(url, ca, body, 10); // warm-up: trusted roots loaded, server started up
        const double ours = linkvaneRate(url, ca, body, requests);
        const double curl = curlRate(url, ca, body, requests, pki.dir());

        std::printf("requests      %d sequential POSTs of %zu bytes over TLS 1.2 to local nginx\n", requests,
                    body.size());
        std::printf("THTTPcall     %.1f requests/s (new connection per request)\n", ours);
        std::printf("curl          %.1f requests/s (one process, TLS 1.2, Connection: close)\n", curl);
        std::printf("ratio         %.2f (THTTPcall / curl)\n", ours / curl);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
