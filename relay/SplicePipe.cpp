#include "relay/SplicePipe.h"

#include "common/BrokenPipe.h"

#include <system_error>

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace linkvane::relay {

#ifdef __linux__

std::unique_ptr<SplicePipe> SplicePipe::create(std::size_t capacity)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    // A larger pipe moves a whole batch at once; the default size is kept when the
    // system's limit is lower.
    fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(capacity));
    return std::unique_ptr<SplicePipe>(new SplicePipe(ends[0], ends[1]));
}

SplicePipe::~SplicePipe()
{
    close(readEnd_);
    close(writeEnd_);
}

std::size_t SplicePipe::fill(Handle from, std::size_t max, std::error_code& ec)
{
    ec.clear();
    for (;;) {
        const ssize_t n = splice(from, nullptr, writeEnd_, nullptr, max, SPLICE_F_MOVE);
        if (n >= 0) {
            held_ += static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ec = std::error_code(errno, std::generic_category());
            return 0;
        }
    }
}

void SplicePipe::drain(Handle to, std::error_code& ec)
{
    ec.clear();
    while (held_ > 0) {
        const ssize_t n = splice(readEnd_, nullptr, to, nullptr, held_, SPLICE_F_MOVE);
        if (n > 0) {
            held_ -= static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            ec = std::error_code(n == 0 ? EPIPE : errno, std::generic_category());
            // splice() cannot be told not to raise SIGPIPE: the library's threads block it,
            // and the one this write left pending goes here.
            if (n < 0 && errno == EPIPE)
                discardBrokenPipeSignal();
            return;
        }
    }
}

#else

std::unique_ptr<SplicePipe> SplicePipe::create(std::size_t)
{
    return nullptr;
}

SplicePipe::~SplicePipe() = default;

std::size_t SplicePipe::fill(Handle, std::size_t, std::error_code& ec)
{
    ec = std::make_error_code(std::errc::operation_not_supported);
    return 0;
}

void SplicePipe::drain(Handle, std::error_code& ec)
{
    ec = std::make_error_code(std::errc::operation_not_supported);
}

#endif

} // namespace linkvane::relay
