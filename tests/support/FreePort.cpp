#include "FreePort.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace linkvane::test {

namespace {

constexpr unsigned blockSize = 32;
// Below the range of outgoing connections' ports by default on Linux (32768-60999) and on
// Windows (49152-65535), and above the ports of services a test machine may run.
constexpr unsigned lowestPort = 16384;
constexpr unsigned defaultEphemeralStart = 32768;

struct PortRange {
    unsigned first;
    unsigned end;
};

// Whole blocks outside the range that this machine's kernel takes outgoing connections'
// ports from (Wine's programs use the Linux kernel's range too).
PortRange blockRange()
{
    unsigned low = defaultEphemeralStart;
    unsigned high = 65535;
    std::ifstream ephemeral("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(ephemeral >> low >> high)) {
        low = defaultEphemeralStart;
        high = 65535;
    }
    const unsigned below = std::min(low, defaultEphemeralStart);
    if (below >= lowestPort + 4 * blockSize) {
        return {lowestPort, below};
    }
    if (high + 1 + 4 * blockSize <= 65536) {
        return {high + 1, 65536};
    }
    throw std::runtime_error("the range of outgoing connections' ports leaves no room for test ports");
}

unsigned processId()
{
#ifdef _WIN32
    return static_cast<unsigned>(_getpid());
#else
    return static_cast<unsigned>(getpid());
#endif
}

unsigned startSlot()
{
    if (const char* slot = std::getenv("LINKVANE_TEST_PORT_SLOT"); slot != nullptr && *slot != '\0') {
        return static_cast<unsigned>(std::stoul(slot));
    }
    return processId();
}

// Whether Protocol can bind 127.0.0.1:port now.
template <class Protocol> bool bindable(asio::io_context& io, unsigned port)
{
    typename Protocol::socket probe(io);
    asio::error_code error;
    probe.open(Protocol::v4(), error);
    if (!error) {
        probe.bind({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, error);
    }
    return !error;
}

enum class Transport { stream, datagram, both };

bool freeFor(asio::io_context& io, unsigned port, Transport transport)
{
    switch (transport) {
    case Transport::stream:
        return bindable<asio::ip::tcp>(io, port);
    case Transport::datagram:
        return bindable<asio::ip::udp>(io, port);
    case Transport::both:
        return bindable<asio::ip::tcp>(io, port) && bindable<asio::ip::udp>(io, port);
    }
    return false;
}

// The blocks this program holds: each claimed by a listener on its first port, which the
// kernel lets go when the program ends, however it ends.
class PortBlocks {
public:
    std::uint16_t take(Transport transport)
    {
        const std::lock_guard lock(mutex_);
        for (;;) {
            if (next_ == end_) {
                claimBlock();
            }
            const unsigned port = next_++;
            if (freeFor(io_, port, transport)) {
                return static_cast<std::uint16_t>(port);
            }
        }
    }

    unsigned slotOf(std::uint16_t port) const { return (port - range_.first) / blockSize; }

private:
    void claimBlock()
    {
        for (unsigned tried = 0; tried < count_; ++tried) {
            const unsigned first = range_.first + slot_ * blockSize;
            slot_ = (slot_ + 1) % count_;
            asio::ip::tcp::acceptor marker(io_);
            asio::error_code error;
            marker.open(asio::ip::tcp::v4(), error);
            if (!error) {
                marker.bind({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(first)}, error);
            }
            if (!error) {
                marker.listen(1, error);
            }
            if (error) {
                continue;
            }
#ifndef _WIN32
            // A server program the tests start must not keep the block after this one ends.
            ::fcntl(marker.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
            markers_.push_back(std::move(marker));
            next_ = first + 1;
            end_ = first + blockSize;
            return;
        }
        throw std::runtime_error("every block of test ports is held by another program");
    }

    std::mutex mutex_;
    asio::io_context io_;
    const PortRange range_ = blockRange();
    const unsigned count_ = (range_.end - range_.first) / blockSize;
    unsigned slot_ = startSlot() % count_;
    std::vector<asio::ip::tcp::acceptor> markers_;
    unsigned next_ = 0;
    unsigned end_ = 0;
};

PortBlocks& blocks()
{
    static PortBlocks held;
    return held;
}

} // namespace

std::uint16_t freeLocalPort()
{
    return blocks().take(Transport::stream);
}

std::uint16_t freeLocalUdpPort()
{
    return blocks().take(Transport::datagram);
}

std::uint16_t freeLocalTcpAndUdpPort()
{
    return blocks().take(Transport::both);
}

unsigned portSlot(std::uint16_t port)
{
    return blocks().slotOf(port);
}

} // namespace linkvane::test
