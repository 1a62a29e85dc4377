#include "http/HTTPcallThread.h"

#include <asio/error.hpp>
#include <cassert>
#include <chrono>
#include <thread>
#include <vector>

#include "common/MainThread.h"
#include "common/TraceUncaught.h"
#include "common/WireText.h"
#include "http/Base64.h"
#include "http/DigestAuth.h"
#include "http/HeadClassification.h"

namespace linkvane::http {

THTTPcallThread::THTTPcallThread()
{
    ++live_;
}

THTTPcallThread::~THTTPcallThread()
{
    thread_.join();
    --live_;
}

void THTTPcallThread::Connect(const std::string& Hostname, std::int32_t Port, const std::string& URI, bool https)
{
    stop = false;
    Fhttps = https;
    FHostname = Hostname;
    FPort = Port;
    ClientURI = URI;
}

void THTTPcallThread::cancel()
{
    stop = true;
    std::lock_guard guard(clientLock_);
    if (FClient)
        FClient->cancel();
}

void THTTPcallThread::Disconnect()
{
    cancel();
    // A plain pause: serving hand-offs here could run this worker's own end, and with
    // it its owner's completion, in the middle of the owner's Disconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void THTTPcallThread::SetAuth(const std::string& usernameS, const std::string& passwordS)
{
    username = usernameS;
    password = passwordS;
    BasicAuthString = usernameS.empty() || passwordS.empty() ? std::string() : base64(usernameS + ":" + passwordS);
}

void THTTPcallThread::Start()
{
    assert(!FreeOnTerminate && "a worker is released by its owner, never by itself");
    if (started())
        return;
    stage_ = Stage::Running;
    thread_.start([this] { run(); });
}

void THTTPcallThread::run()
{
    try {
        Execute();
    } catch (...) {
        // Out of memory or no random bytes: the run ends with the outcome it has.
        traceUncaught("a request worker");
    }
    // However the run ended, its last connection is closed here and never reused.
    FHeaders.reset();
    closeClient();
    mainThread().runAndWait([this] {
        // Also when the handler throws (the hand-off traces it), the worker has notified.
        struct Notified {
            Stage& stage;
            ~Notified() { stage = Stage::Notified; }
        } notified{stage_};
        stage_ = Stage::Notifying;
        // A copy: the handler may replace OnTerminate while it runs.
        const TNotifyEvent handler = OnTerminate;
        if (handler)
            handler(*this);
    });
}

void THTTPcallThread::Execute()
{
    for (PassEnd end = PassEnd::Retry; end == PassEnd::Retry;) {
        FHeaders = std::make_unique<HeaderList>();
        end = pass();
        // Each pass has a connection of its own, closed here and never reused.
        FHeaders.reset();
        closeClient();
    }
}

void THTTPcallThread::openClient()
{
    std::lock_guard guard(clientLock_);
    FClient = std::make_unique<HttpConnection>(Timeouts);
    if (stop)
        FClient->cancel();
}

void THTTPcallThread::closeClient()
{
    std::lock_guard guard(clientLock_);
    FClient.reset();
}

THTTPcallThread::PassEnd THTTPcallThread::pass()
{
    if (FHostname.empty()) {
        StatusCode = kNoHost;
        return PassEnd::Done;
    }
    openClient();
    const std::error_code notConnected =
        FClient->open(FHostname, static_cast<std::uint16_t>(FPort), Fhttps, TrustedCaFile);
    // A stop request ends the run without an outcome, wherever it strikes.
    if (stop)
        return PassEnd::Abort;
    if (notConnected) {
        StatusCode = kNotConnected;
        IoError = notConnected;
        return PassEnd::Done;
    }
    if (const std::error_code failed = writeRequest(); failed) {
        IoError = failed;
        return PassEnd::Abort;
    }
    if (const std::error_code failed = readHead(); failed || stop) {
        IoError = failed;
        return PassEnd::Abort;
    }
    const PassEnd end = classify();
    return end == PassEnd::Body ? readBody() : end;
}

std::string THTTPcallThread::requestMethod() const
{
    if (!method.empty())
        return method;
    return postbody.empty() ? "GET" : "POST";
}

std::optional<std::string> THTTPcallThread::digestAuthLine(const std::string& uri) const
{
    const std::string cnonce = makeCnonce();
    const std::string verb = requestMethod();
    return http::digestAuthLine({authline, username, password, verb, uri, postbody, cnonce});
}

std::error_code THTTPcallThread::writeRequest()
{
    std::vector<std::string> lines{requestMethod() + " " + ClientURI + " HTTP/1.1"};
    const bool hasBody = !postbody.empty();
    if (hasBody) {
        lines.emplace_back("Content-Type: application/x-www-form-urlencoded");
        lines.push_back("Content-Length: " + std::to_string(utf16Length(postbody)));
    }
    lines.emplace_back("ACCEPT: */*");
    lines.push_back("HOST: " + FHostname);
    if (!authline.empty()) {
        if (const std::optional<std::string> authorization = digestAuthLine(ClientURI))
            lines.push_back(*authorization);
    } else if (!BasicAuthString.empty()) {
        lines.push_back("Authorization: Basic " + BasicAuthString);
    }
    lines.emplace_back();
    for (const std::string& line : lines)
        if (const std::error_code failed = FClient->write(toWireAscii(line) + "\r\n"))
            return failed;
    // The body and nothing after it: a server that closes without reading two more
    // bytes would reset the connection and lose the end of its answer.
    return hasBody ? FClient->write(toWireAscii(postbody)) : std::error_code();
}

std::error_code THTTPcallThread::readHead()
{
    std::size_t headBytes = 0;
    for (std::string bytes;;) {
        if (const std::error_code failed = FClient->readLine(bytes, kLineLimit))
            return failed;
        headBytes += bytes.size() + 1;
        if (bytes.empty())
            return FHeaders->empty() ? std::make_error_code(std::errc::bad_message) : std::error_code();
        if (headBytes > kHeadLimit)
            return asio::error::message_size;
        FHeaders->push_back(decodeHeadLine(bytes));
    }
}

THTTPcallThread::PassEnd THTTPcallThread::classify()
{
    using Kind = HeadClassification::Kind;
    const HeadClassification head = classifyHead(*FHeaders, !authline.empty());
    if (head.httpCode)
        HTTPcode = *head.httpCode;
    switch (head.kind) {
    case Kind::Redirect:
        RedirectURI = head.location;
        StatusCode = kRedirect;
        return PassEnd::Done;
    case Kind::Challenge:
        authline = head.challenge;
        return PassEnd::Retry;
    case Kind::Refused:
        StatusCode = kRefused;
        return PassEnd::Done;
    case Kind::Body:
        break;
    }
    setContentType(head.contentType);
    if (head.contentLength)
        CLength = *head.contentLength;
    return PassEnd::Body;
}

void THTTPcallThread::setContentType(std::string_view value)
{
    ContentType = mediaType(value);
}

THTTPcallThread::PassEnd THTTPcallThread::readBody()
{
    if (CLength <= 0) {
        StatusCode = kSuccess;
        return PassEnd::Done;
    }
    if (CLength > kBodyLimit) {
        StatusCode = kTooLarge;
        return PassEnd::Done;
    }
    // The body grows as bytes arrive: an announced length alone allocates nothing.
    BodyStream = std::make_unique<std::string>();
    const std::error_code failed = FClient->readExactly(static_cast<std::size_t>(CLength), *BodyStream);
    if (failed && stop)
        return PassEnd::Abort;
    IoError = failed;
    StatusCode = failed ? kShortBody : kSuccess;
    return PassEnd::Done;
}

} // namespace linkvane::http
