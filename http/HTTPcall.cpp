#include "http/HTTPcall.h"

#include <cassert>

#include "common/MainThread.h"
#include "common/WireText.h"
#include "http/DetachedWorkers.h"
#include "http/RedirectLocation.h"
#include "http/ResponseHead.h"
#include "http/UrlSplit.h"
#include "http/Windows1252.h"

namespace linkvane::http {

namespace {

// The body as UTF-8 text: kept as it is when it is valid UTF-8 (as JSON is), else
// decoded from Windows-1252.
std::string decodeBodyText(std::string_view bytes)
{
    return isValidUtf8(bytes) ? std::string(bytes) : decodeWindows1252(bytes);
}

// True when a URL's scheme, host (in any case) and port are those of the worker's request.
bool sameOrigin(const UrlTarget& to, const THTTPcallThread& worker)
{
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return text;
    };
    return to.https == worker.Fhttps && to.port == worker.FPort && lower(to.host) == lower(worker.FHostname);
}

} // namespace

THTTPcall::THTTPcall(void* AOwner) : FOwner(AOwner)
{
    makeThread();
}

THTTPcall::~THTTPcall()
{
    Disconnect();
    disposeThread();
}

void THTTPcall::makeThread()
{
    Thread = std::make_unique<THTTPcallThread>();
    Thread->OnTerminate = [this](THTTPcallThread& worker) { threadTerminated(worker); };
    Thread->Timeouts = Timeouts;
    Thread->TrustedCaFile = TrustedCaFile;
    ThreadActive = true;
}

// A worker whose thread is still running or handing its end to the main thread is
// detached (no wait on a thread that waits for the main thread); any other is released
// at once.
void THTTPcall::disposeThread()
{
    std::unique_ptr<THTTPcallThread> worker = std::move(Thread);
    if (worker && worker->started() && !worker->notified())
        detachWorker(std::move(worker));
}

void THTTPcall::SetAuth(const std::string& username, const std::string& password)
{
    if (Thread)
        Thread->SetAuth(username, password);
}

void THTTPcall::Connect(const std::string& URI, const std::string& Method)
{
    assert(mainThread().isCurrent());
    if (redirects_ == 0)
        carriesCredentials_ = !post.empty() || !Thread->username.empty() || !Thread->password.empty();
    const UrlTarget to = splitUrl(URI);
    Thread->Timeouts = Timeouts;
    Thread->TrustedCaFile = TrustedCaFile;
    Thread->postbody = post;
    Thread->method = Method;
    Thread->Connect(to.host, to.port, to.target, to.https);
    Thread->Start();
}

void THTTPcall::Disconnect()
{
    if (Thread && ThreadActive)
        Thread->Disconnect();
}

// Why a redirect to location (its Location resolved against the request's URL) is not
// followed, or nothing when it may be: within the limit, never from
// TLS to plain text, never to a Location whose control characters would end up in the
// next request's lines, and for a request that carries credentials (a body, as every
// service request has one with the password, or those of SetAuth) only to the same
// scheme, host and port.
std::optional<std::string> THTTPcall::refusedRedirect(const THTTPcallThread& worker, const std::string& location)
{
    if (++redirects_ > kRedirectLimit)
        return "more than " + std::to_string(kRedirectLimit) + " redirects";
    if (hasControlCharacter(location))
        return "a redirect to a location with control characters";
    const UrlTarget to = splitUrl(location);
    if (worker.Fhttps && !to.https)
        return "a redirect from TLS to plain text";
    if (carriesCredentials_ && !sameOrigin(to, worker))
        return "a redirect to another server (" + to.host + ":" + std::to_string(to.port)
            + "), where the credentials are not sent";
    return std::nullopt;
}

void THTTPcall::threadTerminated(THTTPcallThread& worker)
{
    ThreadActive = false;
    if (worker.StatusCode == THTTPcallThread::kRedirect) {
        const std::string location =
            redirectLocation(worker.RedirectURI, worker.Fhttps, worker.FHostname, worker.FPort, worker.ClientURI);
        if (const auto why = refusedRedirect(worker, location)) {
            reportFailure({worker.StatusCode, *why, {}});
            return;
        }
        disposeThread();
        makeThread();
        Connect(location, Thread->method);
        return;
    }
    if (worker.StatusCode != THTTPcallThread::kSuccess) {
        reportFailure({worker.StatusCode, {}, worker.IoError});
        return;
    }
    ContentType = worker.ContentType;
    const bool bodyText = (worker.ContentType == "text/plain" || worker.ContentType == "application/xml")
        && worker.CLength >= 1 && worker.BodyStream;
    const std::string body = bodyText ? decodeBodyText(*worker.BodyStream) : std::string();
    BodyStream = worker.BodyStream.get();
    // A copy: the handler may destroy this call, and OnFinished with it.
    const THTTPcallEvent handler = OnFinished;
    if (handler)
        handler(this, worker.StatusCode, worker.HTTPcode, bodyText, body);
}

void THTTPcall::reportFailure(const THTTPcallFailure& failure)
{
    // A copy: the handler may destroy this call, and OnFailed with it.
    const THTTPcallFailEvent handler = OnFailed;
    if (handler)
        handler(this, failure);
}

bool isUnreservedChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
        || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string urlEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreservedChar(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace linkvane::http
