#include "relay/PathStall.h"

#ifdef __linux__
#include <netinet/tcp.h>
#endif

namespace linkvane::relay {

bool pathStalled(asio::ip::tcp::socket& socket)
{
#ifdef __linux__
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // The state the timer's resend enters; fast retransmits of a path that still answers
    // leave it alone.
    return info.tcpi_ca_state == TCP_CA_Loss;
#else
    (void)socket;
    return false;
#endif
}

} // namespace linkvane::relay
