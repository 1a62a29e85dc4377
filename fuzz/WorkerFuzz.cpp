// A whole request worker run against a local server that answers every connection with
// the input's bytes and then closes. The outcome is one a reachable server can cause,
// and the outcome fields agree with it: a success has exactly Content-Length body bytes,
// a short body fewer (none past the body limit), a redirect a 301 or 302 status.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <mutex>
#include <thread>

#include "FuzzCheck.h"
#include "common/MainThread.h"
#include "http/HTTPcallThread.h"

using namespace linkvane;
using asio::ip::tcp;
using http::THTTPcallThread;

namespace {

// Serves one connection at a time: reads the request head, writes the answer, ends its
// sending side and waits for the worker to close. Lives as long as the process.
class AnsweringServer {
public:
    AnsweringServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        std::thread([this] { serve(); }).detach();
    }

    std::uint16_t port() const { return port_; }

    void setAnswer(std::string_view answer)
    {
        std::lock_guard guard(lock_);
        answer_.assign(answer);
    }

private:
    void serve()
    {
        for (;;) {
            tcp::socket socket(io_);
            std::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec)
                continue;
            std::string request;
            asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
            std::string answer;
            {
                std::lock_guard guard(lock_);
                answer = answer_;
            }
            asio::write(socket, asio::buffer(answer), ec);
            socket.shutdown(tcp::socket::shutdown_send, ec);
            char sink[4096];
            while (!ec)
                socket.read_some(asio::buffer(sink), ec);
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    const std::uint16_t port_ = acceptor_.local_endpoint().port();
    std::mutex lock_;
    std::string answer_;
};

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Made on the first call, on the thread that runs every input.
    static MainThread* const handOff = [] {
        auto* made = new MainThread();
        setMainThread(made);
        return made;
    }();
    static AnsweringServer* const server = new AnsweringServer();

    const std::string_view answer = fuzz::asText(data, size);
    server->setAnswer(answer);
    THTTPcallThread worker;
    worker.FreeOnTerminate = false;
    bool ended = false;
    worker.OnTerminate = [&](THTTPcallThread&) { ended = true; };
    worker.SetAuth("user", "pass");
    worker.Timeouts = {std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                       std::chrono::milliseconds(10000)};
    worker.Connect("127.0.0.1", server->port(), "/x", false);
    worker.Start();
    handOff->serveUntil([&] { return ended; });

    const int status = worker.StatusCode;
    fuzz::require(status == -1 || status == -4 || status == -5 || status == -7 || status == 1,
                  "a reachable server's outcome");
    const std::size_t bodySize = worker.BodyStream ? worker.BodyStream->size() : 0;
    if (status == 1) {
        fuzz::require(worker.CLength > 0 ? worker.BodyStream && bodySize == static_cast<std::size_t>(worker.CLength)
                                         : !worker.BodyStream,
                      "a success has exactly Content-Length body bytes");
        fuzz::require(worker.RedirectURI.empty(), "only a redirect sets RedirectURI");
    }
    if (status == -7) {
        fuzz::require(worker.CLength > 0 && bodySize < static_cast<std::size_t>(worker.CLength),
                      "a short body is short");
        if (worker.CLength > THTTPcallThread::kBodyLimit)
            fuzz::require(!worker.BodyStream, "a body past the limit is not read");
    }
    if (status == -5) {
        const std::string code = std::to_string(worker.HTTPcode);
        fuzz::require(worker.HTTPcode == 0 || startsWith(code, "301") || startsWith(code, "302"),
                      "a redirect is a 301 or 302");
    }
    if (status == -4 || status == -5)
        fuzz::require(startsWith(answer, "HTTP/1"), "only a status line refuses or redirects");
    return 0;
}
