/*
 * Finds the local user who owns the socket at the other end of a connection or behind a datagram,
 * and turns user names into comparable ids and back. On Linux a lookup sends one netlink request
 * and turns the reply into a PeerLookup; on Windows it searches the system's socket table for the
 * row, then reads the user from the owning process's token. Elsewhere the lookups answer Unknown.
 * Ids need one form per platform, a decimal uid or an S-1- string, because a LocalUserId is plain
 * text. Lookups open and free their own resources and share no state.
 */
#include "relay/PeerOwner.h"

#include <charconv>
#include <cstring>
#include <system_error>

#if defined(__linux__)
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
#elif defined(_WIN32)
// clang-format off: the order matters to the Windows headers.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
// clang-format on
#include <vector>
#endif

namespace linkvane::relay {

#if defined(__linux__)

namespace {

// The kernel's socket diagnostics (what `ss -e` shows as uid:): one exact lookup of one
// socket by its addresses, asked on a netlink socket of its own and answered at once.
class SocketDiagnostics {
public:
    // Close-on-exec keeps the descriptor out of programs this process starts. When the socket
    // cannot be opened fd_ is negative, and lookUp reports that as Unknown.
    SocketDiagnostics() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        // The kernel answers at once; the bound only guards against a platform that never does.
        const timeval bound{1, 0};
        // Skipped without a descriptor, which also leaves errno as socket() set it for lookUp to
        // report. When the bound strikes, recv fails and the lookup ends as Unknown.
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
        // Netlink expects header and payload back to back in one buffer. The zero initialisation
        // matters: an IPv4 address fills only the first of the four address words, and the
        // interface index stays 0, which names no interface.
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
        // For a sender on port 50000 writing to our port 4000, UDP asks with source port 4000 and
        // destination port 50000; a TCP client with the same ports is asked for as source 50000,
        // destination 4000.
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
        // A failed lookup comes back as an error message holding a negative errno. -ENOENT means
        // that no socket has these addresses, so the peer is Gone; any other error says nothing
        // about the peer and becomes Unknown, with the sign turned for the message text.
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
                return {PeerLookup::Answer::Gone, {}, {}};
            return unknown("the socket diagnostics refused", -error->error);
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return unknown("the socket diagnostics answered with something else", 0);
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The two 32-bit halves make one number, low half first: 5 and 1 give 4294967301.
        const std::uint64_t socket =
            found->id.idiag_cookie[0] | (static_cast<std::uint64_t>(found->id.idiag_cookie[1]) << 32);
        return {PeerLookup::Answer::Found, {std::to_string(found->idiag_uid), socket}, {}};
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
            lookup.why += ": " + std::error_code(error, std::system_category()).message();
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

// The sender's end goes first, as with streams; lookUp does the reversal that UDP needs, so it
// must not be done here too.
PeerLookup lookUpDatagramSender(const asio::ip::udp::endpoint& local, const asio::ip::udp::endpoint& sender)
{
    SocketDiagnostics diagnostics;
    return diagnostics.lookUp(IPPROTO_UDP, sender.address(), sender.port(), local.address(), local.port());
}

LocalUserId currentUser()
{
    // Decimal text, the same form that lookUp gives an owner, so that the two can be compared.
    return std::to_string(::geteuid());
}

// The account database is asked first, so an account whose name is made of digits wins over the
// uid of that number. A plain number is accepted even when no account has it.
std::optional<LocalUserId> localUserNamed(const std::string& name)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::to_string(found->pw_uid);
    std::uint32_t number = 0;
    const char* end = name.data() + name.size();
    // The whole text must be digits: 12ab stops at the a and is refused. Formatting the number
    // anew gives one spelling, so 0100 becomes 100.
    if (!name.empty() && std::from_chars(name.data(), end, number).ptr == end)
        return std::to_string(number);
    return std::nullopt;
}

std::string localUserName(const LocalUserId& user)
{
    std::uint32_t number = 0;
    const char* end = user.data() + user.size();
    if (user.empty() || std::from_chars(user.data(), end, number).ptr != end)
        return user;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(number, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return user;
}

#elif defined(_WIN32)

namespace {

// The security identifier of a process's user, as text.
std::optional<LocalUserId> userOfToken(HANDLE token)
{
    // The first call is meant to fail: it only reports how many bytes the token's user needs. A
    // size still 0 means that even this was not told.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::nullopt;
    LocalUserId user(text);
    ::LocalFree(text);
    return user;
}

// The owner of a process: Found, Gone (no such process), or Unknown when it cannot be
// opened for another reason than its being another user's.
PeerLookup ownerOfProcess(DWORD pid)
{
    // Process 0 owns what the system cannot attribute (and, under Wine, another system's
    // programs): nobody can be told.
    if (pid == 0)
        return {PeerLookup::Answer::Unknown, {}, "the system names no process for a local peer"};
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        // Read at once, before another call can replace it. The owner given for a denied process
        // is not an S-1- string, so it equals no id that userOfToken returns.
        const DWORD error = ::GetLastError();
        // Another user's (or the system's) process may not be looked into: not ours.
        if (error == ERROR_ACCESS_DENIED)
            return {PeerLookup::Answer::Found, {"(another user)", pid}, {}};
        if (error == ERROR_INVALID_PARAMETER)
            return {PeerLookup::Answer::Gone, {}, {}};
        return {PeerLookup::Answer::Unknown, {}, "a local peer's process cannot be opened"};
    }
    HANDLE token = nullptr;
    std::optional<LocalUserId> user;
    if (::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        user = userOfToken(token);
        ::CloseHandle(token);
    }
    const DWORD error = user ? 0 : ::GetLastError();
    ::CloseHandle(process);
    if (user)
        return {PeerLookup::Answer::Found, {*user, pid}, {}};
    if (error == ERROR_ACCESS_DENIED)
        return {PeerLookup::Answer::Found, {"(another user)", pid}, {}};
    return {PeerLookup::Answer::Unknown, {}, "a local peer's user cannot be read"};
}

// One of the system's tables of sockets with their processes, asked for again while it grows.
template <typename Ask> std::optional<std::vector<unsigned char>> socketTable(Ask ask)
{
    std::vector<unsigned char> table(16384);
    // The table can grow between two calls, so the reported size gets 4096 bytes of slack: when
    // 16384 is short and 20000 are needed, the next try has 24096. The limit on tries keeps a
    // table that grows all the time from holding the caller here.
    for (int tries = 0; tries < 4; ++tries) {
        auto size = static_cast<DWORD>(table.size());
        const DWORD result = ask(table.data(), &size);
        if (result == NO_ERROR)
            return table;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return std::nullopt;
        table.resize(size + 4096);
    }
    return std::nullopt;
}

DWORD portOf(std::uint16_t port)
{
    // The rows hold ports in network byte order, so ours is converted to match: on a little-endian
    // machine 443, 0x01BB, becomes 0xBB01.
    return ::htons(port);
}

bool sameAddress(const asio::ip::address& address, DWORD v4)
{
    // The row's DWORD lies in memory in network order, as the result of to_bytes does, so the
    // bytes are compared as they are. An IPv6 address matches no IPv4 row.
    return address.is_v4()
        && address.to_v4().to_bytes() == *reinterpret_cast<const asio::ip::address_v4::bytes_type*>(&v4);
}

bool sameAddress(const asio::ip::address& address, const UCHAR (&v6)[16])
{
    return address.is_v6() && std::memcmp(address.to_v6().to_bytes().data(), v6, 16) == 0;
}

PeerLookup noTable()
{
    return {PeerLookup::Answer::Unknown, {}, "the system's socket tables cannot be read"};
}

} // namespace

PeerLookup lookUpStreamPeer(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& peer)
{
    const bool v6 = peer.address().is_v6();
    const auto table = socketTable([v6](void* into, DWORD* size) {
        return ::GetExtendedTcpTable(into, size, FALSE, v6 ? AF_INET6 : AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    });
    if (!table)
        return noTable();
    // The peer's own row: its address is the peer's, its other end ours.
    if (v6) {
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
        // A local connection has two rows, one for each end. For a client on port 50000 connected
        // to our 443, the row with local port 50000 is the client's; ours has the two swapped and
        // does not match.
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
            if (row.dwLocalPort == portOf(peer.port()) && row.dwRemotePort == portOf(local.port())
                && sameAddress(peer.address(), row.ucLocalAddr) && sameAddress(local.address(), row.ucRemoteAddr))
                return ownerOfProcess(row.dwOwningPid);
        }
    } else {
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = rows->table[i];
            if (row.dwLocalPort == portOf(peer.port()) && row.dwRemotePort == portOf(local.port())
                && sameAddress(peer.address(), row.dwLocalAddr) && sameAddress(local.address(), row.dwRemoteAddr))
                return ownerOfProcess(row.dwOwningPid);
        }
    }
    return {PeerLookup::Answer::Gone, {}, {}};
}

// The UDP table lists only the address a socket is bound to, not whom it sends to, so our own
// address cannot narrow the search.
PeerLookup lookUpDatagramSender(const asio::ip::udp::endpoint&, const asio::ip::udp::endpoint& sender)
{
    const bool v6 = sender.address().is_v6();
    const auto table = socketTable([v6](void* into, DWORD* size) {
        return ::GetExtendedUdpTable(into, size, FALSE, v6 ? AF_INET6 : AF_INET, UDP_TABLE_OWNER_PID, 0);
    });
    if (!table)
        return noTable();
    // The socket bound to the sender's address, or to any address with its port.
    if (v6) {
        const auto* rows = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(table->data());
        // All zero is the unspecified address, which a socket has when it is bound to a port
        // alone; its datagrams still arrive from a concrete address.
        const UCHAR any[16] = {};
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_UDP6ROW_OWNER_PID& row = rows->table[i];
            if (row.dwLocalPort == portOf(sender.port())
                && (sameAddress(sender.address(), row.ucLocalAddr) || std::memcmp(row.ucLocalAddr, any, 16) == 0))
                return ownerOfProcess(row.dwOwningPid);
        }
    } else {
        const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table->data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_UDPROW_OWNER_PID& row = rows->table[i];
            if (row.dwLocalPort == portOf(sender.port())
                && (sameAddress(sender.address(), row.dwLocalAddr) || row.dwLocalAddr == 0))
                return ownerOfProcess(row.dwOwningPid);
        }
    }
    return {PeerLookup::Answer::Gone, {}, {}};
}

LocalUserId currentUser()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const std::optional<LocalUserId> user = userOfToken(token);
    ::CloseHandle(token);
    return user.value_or(LocalUserId());
}

std::optional<LocalUserId> localUserNamed(const std::string& name)
{
    PSID sid = nullptr;
    // Parsed only to check the text, so the converted SID is freed at once. Text that is no SID
    // goes on to the account lookup.
    if (name.starts_with("S-1-") && ::ConvertStringSidToSidA(name.c_str(), &sid)) {
        ::LocalFree(sid);
        return name;
    }
    // The first call fills in both sizes, the second the SID. The domain is not used, but the call
    // needs room for it.
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameA(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0)
        return std::nullopt;
    std::vector<unsigned char> buffer(sidSize);
    std::string domain(domainSize, '\0');
    if (!::LookupAccountNameA(nullptr, name.c_str(), buffer.data(), &sidSize, domain.data(), &domainSize, &use))
        return std::nullopt;
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(buffer.data(), &text))
        return std::nullopt;
    LocalUserId user(text);
    ::LocalFree(text);
    return user;
}

std::string localUserName(const LocalUserId& user)
{
    PSID sid = nullptr;
    // Text that is no SID, such as the owner given for a denied process, comes back unchanged.
    if (!::ConvertStringSidToSidA(user.c_str(), &sid))
        return user;
    char name[256];
    char domain[256];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use{};
    const bool found = ::LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
    ::LocalFree(sid);
    return found ? std::string(domain) + "\\" + name : user;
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
    return {};
}

std::optional<LocalUserId> localUserNamed(const std::string& name)
{
    // Nothing is looked up, so every name is accepted as its own id, even one that no account has.
    return name;
}

std::string localUserName(const LocalUserId& user)
{
    return user;
}

#endif

} // namespace linkvane::relay
