#include "common/TraceUncaught.h"

#include <cstdio>
#include <exception>

namespace linkvane {

const char* uncaughtWhat() noexcept
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return nullptr;
    }
}

void traceUncaught(const char* where) noexcept
{
    const char* what = uncaughtWhat();
    // One write of one line, so that lines of other threads do not cut into it.
    std::fprintf(stderr, "linkvane: %s ended with an uncaught exception: %s\n", where,
                 what ? what : "an exception of no standard type");
    std::fflush(stderr);
}

} // namespace linkvane
