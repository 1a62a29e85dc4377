#include "relay/PeerOwner.h"

#include <charconv>
#include <cstring>

#ifdef __linux__
#include <asio/ip/address.hpp>
#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>
#endif

namespace linkvane::relay {

#ifdef __linux__

namespace {

// The kernel's socket diagnostics (what `ss -e` shows as uid:): one exact lookup of one
// socket by its addresses, asked on a netlink socket of its own and answered at once.
class SocketDiagnostics {
public:
    SocketDiagnostics() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        // The kernel answers at once; the bound only guards against a platform that never does.
        const timeval bound{1, 0};
        if (fd_ >= 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~SocketDiagnostics()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketDiagnostics(const SocketDiagnostics&) = delete;
    SocketDiagnostics& operator=(const SocketDiagnostics&) = delete;

    // The socket whose own address is self and whose other end is other. For UDP the kernel
    // takes the two the other way round (its lookup is the one of an arriving datagram).
    PeerLookup lookUp(int protocol, const asio::ip::address& selfAddress, std::uint16_t selfPort,
                      const asio::ip::address& otherAddress, std::uint16_t otherPort)
    {
        if (fd_ < 0)
            return unknown("no socket diagnostics", errno);
        struct Request {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.request.sdiag_family = selfAddress.is_v6() ? AF_INET6 : AF_INET;
        message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
        message.request.idiag_states = ~0U;
        inet_diag_sockid& id = message.request.id;
        id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        const bool swapped = protocol == IPPROTO_UDP;
        put(swapped ? otherAddress : selfAddress, id.idiag_src);
        put(swapped ? selfAddress : otherAddress, id.idiag_dst);
        id.idiag_sport = htons(swapped ? otherPort : selfPort);
        id.idiag_dport = htons(swapped ? selfPort : otherPort);

        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
            return unknown("the socket diagnostics cannot be asked", errno);
        alignas(nlmsghdr) char answer[1024];
        const ssize_t length = ::recv(fd_, answer, sizeof answer, 0);
        if (length < 0)
            return unknown("the socket diagnostics do not answer", errno);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (!NLMSG_OK(header, static_cast<unsigned>(length)))
            return unknown("the socket diagnostics answered with no message", 0);
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
                return {PeerLookup::Answer::Gone, {}, {}};
            return unknown("the socket diagnostics refused", -error->error);
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return unknown("the socket diagnostics answered with something else", 0);
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        const std::uint64_t socket =
            found->id.idiag_cookie[0] | (static_cast<std::uint64_t>(found->id.idiag_cookie[1]) << 32);
        return {PeerLookup::Answer::Found, {found->idiag_uid, socket}, {}};
    }

private:
    static void put(const asio::ip::address& address, __be32 (&into)[4])
    {
        if (address.is_v6()) {
            const auto bytes = address.to_v6().to_bytes();
            std::memcpy(into, bytes.data(), bytes.size());
        } else {
            const auto bytes = address.to_v4().to_bytes();
            std::memcpy(into, bytes.data(), bytes.size());
        }
    }

    static PeerLookup unknown(const char* what, int error)
    {
        PeerLookup lookup;
        lookup.why = what;
        if (error != 0)
            lookup.why += std::string(": ") + std::strerror(error);
        return lookup;
    }

    const int fd_;
};

} // namespace

PeerLookup lookUpStreamPeer(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& peer)
{
    SocketDiagnostics diagnostics;
    // The peer's socket has the peer's address as its own, ours as its other end.
    return diagnostics.lookUp(IPPROTO_TCP, peer.address(), peer.port(), local.address(), local.port());
}

PeerLookup lookUpDatagramSender(const asio::ip::udp::endpoint& local, const asio::ip::udp::endpoint& sender)
{
    SocketDiagnostics diagnostics;
    return diagnostics.lookUp(IPPROTO_UDP, sender.address(), sender.port(), local.address(), local.port());
}

LocalUserId currentUser()
{
    return ::geteuid();
}

std::optional<LocalUserId> localUserNamed(const std::string& name)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_uid;
    LocalUserId number = 0;
    const char* end = name.data() + name.size();
    if (!name.empty() && std::from_chars(name.data(), end, number).ptr == end)
        return number;
    return std::nullopt;
}

std::string localUserName(LocalUserId user)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(user);
}

#else

// Elsewhere the owner of a peer's socket is not told: every local peer is served.
PeerLookup lookUpStreamPeer(const asio::ip::tcp::endpoint&, const asio::ip::tcp::endpoint&)
{
    return {PeerLookup::Answer::Unknown, {}, "this system does not tell which user a connection is from"};
}

PeerLookup lookUpDatagramSender(const asio::ip::udp::endpoint&, const asio::ip::udp::endpoint&)
{
    return {PeerLookup::Answer::Unknown, {}, "this system does not tell which user a datagram is from"};
}

LocalUserId currentUser()
{
    return 0;
}

std::optional<LocalUserId> localUserNamed(const std::string& name)
{
    LocalUserId number = 0;
    const char* end = name.data() + name.size();
    if (!name.empty() && std::from_chars(name.data(), end, number).ptr == end)
        return number;
    return 0;
}

std::string localUserName(LocalUserId user)
{
    return std::to_string(user);
}

#endif

} // namespace linkvane::relay
