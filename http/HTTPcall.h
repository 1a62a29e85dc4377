#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "http/HTTPcallThread.h"

namespace linkvane::http {

class THTTPcall;

// The completion handler: called on the main thread, for a success only.
using THTTPcallEvent =
    std::function<void(THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText, const std::string& Body)>;
// Why a call ended without a success.
struct THTTPcallFailure {
    // The worker's StatusCode (kRedirect for a redirect that is not followed).
    int StatusCode = THTTPcallThread::kNoOutcome;
    // Why the call itself refused to go on (a redirect it does not follow); empty otherwise.
    std::string Reason;
    // The I/O error the worker failed with, if any.
    std::error_code IoError;
};

// The failure handler: called on the main thread when the call ends without a success.
using THTTPcallFailEvent = std::function<void(THTTPcall* Sender, const THTTPcallFailure& Failure)>;

// One HTTP request as the rest of the program sees it: cuts the URL, runs a request
// worker per request and per redirect, and reports a success through OnFinished on
// the main thread; a failure only through OnFailed, when it is set. Used on the main
// thread only; a handler may destroy the call from within OnFinished or OnFailed.
class THTTPcall {
public:
    // A redirect past this many ends the call as a failure.
    static constexpr int kRedirectLimit = 10;

    explicit THTTPcall(void* AOwner = nullptr);
    ~THTTPcall();

    THTTPcall(const THTTPcall&) = delete;
    THTTPcall& operator=(const THTTPcall&) = delete;

    void SetAuth(const std::string& username, const std::string& password);
    void Connect(const std::string& URI, const std::string& Method);
    void Disconnect();

    THTTPcallEvent OnFinished;
    THTTPcallFailEvent OnFailed;
    void* FOwner = nullptr;
    // The current worker; a worker the call lets go of before its end is detached.
    std::unique_ptr<THTTPcallThread> Thread;
    bool ThreadActive = false;
    std::string post;
    const std::string* BodyStream = nullptr;
    std::string ContentType;
    std::int32_t call = 0;
    std::int32_t devid = 0;
    std::int32_t proto = 0;

    // Not in the call's original design: handed to every worker of the call.
    HttpTimeouts Timeouts;
    std::string TrustedCaFile;

private:
    void makeThread();
    void disposeThread();
    void threadTerminated(THTTPcallThread& worker);
    std::optional<std::string> refusedRedirect(const THTTPcallThread& worker, const std::string& location);
    void reportFailure(const THTTPcallFailure& failure);

    int redirects_ = 0;
    bool carriesCredentials_ = false;
};

// True for the bytes that urlEncode keeps: the unreserved characters of RFC 2396.
bool isUnreservedChar(unsigned char c);

// Form-encodes a UTF-8 text byte by byte: unreserved bytes stay, a blank becomes "+",
// any other byte "%" and two upper-case hexadecimal digits.
std::string urlEncode(std::string_view text);

} // namespace linkvane::http
