#include "common/TraceUncaught.h"

#include <cstdio>
#include <exception>

namespace linkvane {

void traceUncaught(const char* where) noexcept
{
    const char* what = "an exception of no standard type";
    try {
        throw;
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    // One write of one line, so that lines of other threads do not cut into it.
    std::fprintf(stderr, "linkvane: %s ended with an uncaught exception: %s\n", where, what);
    std::fflush(stderr);
}

} // namespace linkvane
