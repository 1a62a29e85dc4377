#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Waiting.h"
#include "http/HTTPcall.h"
#include "http/HTTPcallThread.h"

namespace linkvane::test {

using http::THTTPcall;
using http::THTTPcallThread;

// Short time-outs, so that a test of a silent server ends quickly (yet long enough
// for a busy machine running the sanitizers).
inline http::HttpTimeouts shortTimeouts()
{
    return {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)};
}

// For a TLS connection that must succeed: a loaded machine, Wine included, may take
// seconds for the handshake.
inline http::HttpTimeouts tlsTimeouts()
{
    return {std::chrono::milliseconds(10000), std::chrono::milliseconds(5000)};
}

// What a worker's run left in its outcome fields.
struct WorkerOutcome {
    int status = 0;
    int httpCode = 0;
    int clength = 0;
    std::string contentType;
    std::string redirect;
    std::optional<std::string> body;
    std::error_code ioError;
};

// Runs one worker, configured by configure, to its end; afterStart runs right after
// the worker has started.
inline WorkerOutcome runWorker(const std::function<void(THTTPcallThread&)>& configure,
                               const std::function<void(THTTPcallThread&)>& afterStart = {})
{
    THTTPcallThread worker;
    worker.FreeOnTerminate = false;
    bool ended = false;
    worker.OnTerminate = [&](THTTPcallThread&) { ended = true; };
    configure(worker);
    worker.Start();
    if (afterStart)
        afterStart(worker);
    EXPECT_TRUE(eventually([&] { return ended; })) << "the worker did not end";
    WorkerOutcome out{worker.StatusCode,  worker.HTTPcode, worker.CLength, worker.ContentType,
                      worker.RedirectURI, std::nullopt,    worker.IoError};
    if (worker.BodyStream)
        out.body = *worker.BodyStream;
    return out;
}

// What OnFinished brought.
struct Finished {
    int status = 0;
    int httpCode = 0;
    bool bodyText = false;
    std::string body;
    std::string contentType;
    std::optional<std::string> stream;
};

// Records a call's completion, or its failure.
struct CallProbe {
    std::optional<Finished> finished;
    std::optional<http::THTTPcallFailure> failed;
    int calls = 0;

    http::THTTPcallEvent handler()
    {
        return [this](THTTPcall* sender, int status, int httpCode, bool bodyText, const std::string& body) {
            ++calls;
            finished = Finished{status, httpCode, bodyText, body, sender->ContentType, std::nullopt};
            if (sender->BodyStream)
                finished->stream = *sender->BodyStream;
        };
    }

    http::THTTPcallFailEvent failHandler()
    {
        return [this](THTTPcall*, const http::THTTPcallFailure& failure) { failed = failure; };
    }

    // Why the call failed, for a test's message.
    std::string failReason() const { return failed ? failed->Reason : std::string(); }

    // Waits until the call has succeeded or ended silently.
    bool waitEnd(const THTTPcall& call)
    {
        return eventually([&] { return finished.has_value() || !call.ThreadActive; });
    }
};

// Every worker of the test has been released.
inline bool allWorkersReleased()
{
    return eventually([] { return THTTPcallThread::liveCount() == 0; });
}

} // namespace linkvane::test
