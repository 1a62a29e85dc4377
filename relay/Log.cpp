#include "relay/Log.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "common/MainThread.h"

namespace linkvane::relay {

namespace {
std::mutex sinkLock;
std::shared_ptr<const TraceSink> currentSink;
// Spares the data path the lock while no sink is attached, as in the running program.
std::atomic<bool> sinkAttached{false};
}

void setTraceSink(TraceSink sink)
{
    std::shared_ptr<const TraceSink> next;
    if (sink)
        next = std::make_shared<const TraceSink>(std::move(sink));
    std::lock_guard lock(sinkLock);
    sinkAttached = next != nullptr;
    currentSink = std::move(next);
}

void Log(const std::string& line)
{
    if (!sinkAttached)
        return;
    std::shared_ptr<const TraceSink> sink;
    {
        std::lock_guard lock(sinkLock);
        sink = currentSink;
    }
    if (sink)
        mainThread().runAndWait([&] { (*sink)(line); });
}

void Log(std::string_view text, std::uint64_t number)
{
    if (sinkAttached)
        Log(std::string(text) + std::to_string(number));
}

} // namespace linkvane::relay
