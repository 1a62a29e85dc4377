#include "relay/Log.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "common/MainThread.h"
#include "common/TraceUncaught.h"

namespace linkvane::relay {

namespace {

struct AttachedSink {
    TraceSink sink;
    TraceDelivery delivery;
};

std::mutex sinkLock;
std::shared_ptr<const AttachedSink> currentSink;
// Spares the data path the lock while no sink is attached, as in the running program.
std::atomic<bool> sinkAttached{false};

std::shared_ptr<const AttachedSink> attached()
{
    std::lock_guard lock(sinkLock);
    return currentSink;
}

} // namespace

void setTraceSink(TraceSink sink, TraceDelivery delivery)
{
    std::shared_ptr<const AttachedSink> next;
    if (sink)
        next = std::make_shared<const AttachedSink>(AttachedSink{std::move(sink), delivery});
    std::lock_guard lock(sinkLock);
    sinkAttached = next != nullptr;
    currentSink = std::move(next);
}

void Log(const std::string& line)
{
    if (!sinkAttached)
        return;
    const auto sink = attached();
    if (!sink)
        return;
    MainThread& main = mainThread();
    if (sink->delivery == TraceDelivery::WritingThread || main.isCurrent())
        return sink->sink(line);
    // The hand-off keeps the order in which lines are posted; a line whose sink has been
    // replaced meanwhile goes nowhere (its owner may be gone).
    main.post([sink, line] {
        if (attached() == sink)
            sink->sink(line);
    });
}

void Log(std::string_view text, std::uint64_t number)
{
    if (sinkAttached)
        Log(std::string(text) + std::to_string(number));
}

void LogThreadEnd(const std::string& thread)
{
    const char* what = uncaughtWhat();
    Log(what ? thread + " ended: " + what : thread + " ended");
}

} // namespace linkvane::relay
