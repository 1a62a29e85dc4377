#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/ServedThread.h"
#include "http/HttpConnection.h"
#include "http/ResponseHead.h"
#include "http/SplitDelimited.h"

namespace linkvane::http {

// The request worker: one HTTP/1.1 exchange with one server on a thread of its own,
// over a fresh connection, with one more pass after a Digest challenge. It follows no
// redirect; its owner, the one holder of its unique_ptr, reads the outcome fields in the
// termination notification, which runs on the main thread while the worker's thread
// waits, and releases the worker.
class THTTPcallThread {
public:
    // The worker's outcome codes (StatusCode).
    static constexpr std::int32_t kNoOutcome = -1;
    static constexpr std::int32_t kNoHost = -2;
    static constexpr std::int32_t kNotConnected = -3;
    static constexpr std::int32_t kRefused = -4;
    static constexpr std::int32_t kRedirect = -5;
    static constexpr std::int32_t kShortBody = -7;
    static constexpr std::int32_t kTooLarge = -8;
    static constexpr std::int32_t kSuccess = 1;

    // Longest head line (before its LF, a CR included), and the whole head: as servers
    // bound the heads they accept, so does the worker.
    static constexpr std::size_t kLineLimit = 16384;
    static constexpr std::size_t kHeadLimit = 65536;
    // Largest body read: a body is held whole (and decoded as text) in memory. The
    // largest service answer, the device list, takes about 100 bytes a device: 200,000
    // devices are about 20 MB. A longer body is too large, and stays unread.
    static constexpr std::int32_t kBodyLimit = 64 * 1024 * 1024;

    using TNotifyEvent = std::function<void(THTTPcallThread& sender)>;

    THTTPcallThread();
    // Waits for the thread (serving hand-offs when called on the main thread).
    ~THTTPcallThread();

    THTTPcallThread(const THTTPcallThread&) = delete;
    THTTPcallThread& operator=(const THTTPcallThread&) = delete;

    void Connect(const std::string& Hostname, std::int32_t Port, const std::string& URI, bool https);
    // The stop request, then a 50 ms pause of the calling thread. Does not wait for the end.
    void Disconnect();
    // The stop request without the pause: it also ends the step under way at once, and
    // the run ends without an outcome. Any thread.
    void cancel();
    void SetAuth(const std::string& usernameS, const std::string& passwordS);
    // Starts the thread; a worker runs once, a second Start does nothing.
    void Start();

    // Main-thread view of where the worker is: started, in its termination
    // notification, or past it (its thread then ends without touching anything else).
    bool started() const { return stage_ != Stage::Made; }
    bool notifying() const { return stage_ == Stage::Notifying; }
    bool notified() const { return stage_ == Stage::Notified; }

    // Workers alive in the process (tests use it to see that each was released).
    static int liveCount() { return live_.load(); }

    // Run on the main thread when the run has ended. Main thread only.
    TNotifyEvent OnTerminate;
    // The platform thread's free-on-terminate, kept off: a worker never releases itself,
    // the holder of its unique_ptr does. Start refuses a worker that has it on.
    bool FreeOnTerminate = false;

    std::string username;
    std::string password;
    std::string authline;
    std::atomic<bool> stop{false};
    std::unique_ptr<HttpConnection> FClient;
    bool Fhttps = false;
    std::string BasicAuthString;
    std::string ClientURI;
    std::unique_ptr<HeaderList> FHeaders;
    std::string FHostname;
    std::int32_t FPort = 0;
    std::int32_t StatusCode = kNoOutcome;
    std::int32_t HTTPcode = 0;
    std::int32_t CLength = 0;
    std::unique_ptr<std::string> BodyStream;
    std::string postbody;
    std::string method;
    std::string ContentType;
    std::string RedirectURI;
    // Why the connection could not be made (StatusCode kNotConnected), or why it failed
    // later: before the head was read (no outcome) or within the body (kShortBody).
    std::error_code IoError;

    // Not in the worker's original design: time-outs and an extra trusted CA file
    // for this worker's TLS connections.
    HttpTimeouts Timeouts;
    std::string TrustedCaFile;

private:
    // How a pass goes on: ended with an outcome, a second pass, the run ended without
    // an outcome, or on to the body.
    enum class PassEnd { Done, Retry, Abort, Body };

    void Execute();
    void run();
    PassEnd pass();
    std::error_code writeRequest();
    std::error_code readHead();
    PassEnd classify();
    PassEnd readBody();
    void openClient();
    void closeClient();
    void setContentType(std::string_view value);
    std::string requestMethod() const;
    std::optional<std::string> digestAuthLine(const std::string& uri) const;

    enum class Stage { Made, Running, Notifying, Notified };
    Stage stage_ = Stage::Made; // main thread only
    static inline std::atomic<int> live_{0};
    std::mutex clientLock_; // FClient's making and release against cancel() from another thread
    ServedThread thread_;
};

} // namespace linkvane::http
