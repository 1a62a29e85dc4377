#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <system_error>

namespace linkvane::relay {

// Moves bytes from one socket to another through a kernel pipe, so that a stream tunnel
// in its data phase does not copy them through the process (Linux's splice). Where the
// platform has no such pipe, create() gives none and the caller copies instead.
class SplicePipe {
public:
    using Handle = asio::ip::tcp::socket::native_handle_type;

    // A pipe holding up to about capacity bytes, or none when the platform or the
    // process's limits do not allow one.
    static std::unique_ptr<SplicePipe> create(std::size_t capacity);
    ~SplicePipe();

    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;

    // Waits for bytes on the socket and takes up to max of them into the pipe; returns 0
    // at the end of the peer's stream, and 0 with ec set when the connection failed.
    std::size_t fill(Handle from, std::size_t max, std::error_code& ec);
    // Writes every byte the pipe holds to the socket; sets ec on failure.
    void drain(Handle to, std::error_code& ec);

private:
    SplicePipe(int readEnd, int writeEnd) : readEnd_(readEnd), writeEnd_(writeEnd) {}

    int readEnd_;
    int writeEnd_;
    std::size_t held_ = 0;
};

} // namespace linkvane::relay
