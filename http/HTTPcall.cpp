#include "http/HTTPcall.h"

#include <cassert>

#include "common/MainThread.h"
#include "http/UrlSplit.h"
#include "http/Windows1252.h"

namespace linkvane::http {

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
    Thread = new THTTPcallThread();
    Thread->OnTerminate = [this](THTTPcallThread& worker) { threadTerminated(worker); };
    Thread->FreeOnTerminate = false;
    Thread->Timeouts = Timeouts;
    Thread->TrustedCaFile = TrustedCaFile;
    ThreadActive = true;
}

// A worker's thread may still be running or handing its end to the main thread; each
// case has its own safe release (no wait on a thread that waits for the main thread).
void THTTPcall::disposeThread()
{
    THTTPcallThread* worker = std::exchange(Thread, nullptr);
    if (!worker)
        return;
    if (worker->notifying()) {
        worker->FreeOnTerminate = true;
    } else if (!worker->started() || worker->notified()) {
        delete worker;
    } else {
        worker->OnTerminate = nullptr;
        worker->FreeOnTerminate = true;
    }
}

void THTTPcall::SetAuth(const std::string& username, const std::string& password)
{
    if (Thread)
        Thread->SetAuth(username, password);
}

void THTTPcall::Connect(const std::string& URI, const std::string& Method)
{
    assert(mainThread().isCurrent());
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

// A redirect is followed within the limit and never from TLS to plain text: the body
// carries the user's password.
bool THTTPcall::mayFollow(const THTTPcallThread& worker)
{
    return ++redirects_ <= kRedirectLimit && (!worker.Fhttps || splitUrl(worker.RedirectURI).https);
}

void THTTPcall::threadTerminated(THTTPcallThread& worker)
{
    ThreadActive = false;
    if (worker.StatusCode == THTTPcallThread::kRedirect) {
        if (!mayFollow(worker)) {
            reportFailure(worker.StatusCode);
            return;
        }
        const std::string location = worker.RedirectURI;
        disposeThread();
        makeThread();
        Connect(location, Thread->method);
        return;
    }
    if (worker.StatusCode != THTTPcallThread::kSuccess) {
        reportFailure(worker.StatusCode);
        return;
    }
    ContentType = worker.ContentType;
    const bool bodyText = (worker.ContentType == "text/plain" || worker.ContentType == "application/xml")
        && worker.CLength >= 1 && worker.BodyStream;
    const std::string body = bodyText ? decodeWindows1252(*worker.BodyStream) : std::string();
    BodyStream = worker.BodyStream.get();
    // A copy: the handler may destroy this call, and OnFinished with it.
    const THTTPcallEvent handler = OnFinished;
    if (handler)
        handler(this, worker.StatusCode, worker.HTTPcode, bodyText, body);
}

void THTTPcall::reportFailure(int StatusCode)
{
    // A copy: the handler may destroy this call, and OnFailed with it.
    const THTTPcallFailEvent handler = OnFailed;
    if (handler)
        handler(this, StatusCode);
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
