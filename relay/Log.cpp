#include "relay/Log.h"

#include <memory>
#include <mutex>

#include "common/MainThread.h"

namespace linkvane::relay {

namespace {
std::mutex sinkLock;
std::shared_ptr<const TraceSink> currentSink;
}

void setTraceSink(TraceSink sink)
{
    std::shared_ptr<const TraceSink> next;
    if (sink)
        next = std::make_shared<const TraceSink>(std::move(sink));
    std::lock_guard lock(sinkLock);
    currentSink = std::move(next);
}

void Log(const std::string& line)
{
    std::shared_ptr<const TraceSink> sink;
    {
        std::lock_guard lock(sinkLock);
        sink = currentSink;
    }
    if (sink)
        mainThread().runAndWait([&] { (*sink)(line); });
}

} // namespace linkvane::relay
