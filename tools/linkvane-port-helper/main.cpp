// linkvane-port-helper: the one file that holds the capability to bind ports below 1024,
// so that the window and its toolkit never do. It takes no arguments and no environment:
// it binds a TCP listening socket on 127.0.0.1:443 (fixed here), hands it to its parent
// over the Unix socket the parent left open as descriptor 3, gives up its capabilities
// and exits. Its message carries the bind's errno (0 on success) and, on success, the
// socket itself.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

constexpr int kChannel = 3;
constexpr std::uint16_t kPort = 443;
constexpr int kRefused = 2;
constexpr int kNotHandedOver = 3;

bool isUnixSocket(int fd)
{
    int domain = 0;
    socklen_t length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

// Nothing the parent left open besides the standard streams and the channel.
void closeInheritedDescriptors()
{
    const long last = sysconf(_SC_OPEN_MAX);
    for (int fd = kChannel + 1; fd < (last > 0 && last < 65536 ? last : 65536); ++fd)
        close(fd);
}

// Empties the permitted, effective and inheritable sets; always allowed.
void dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capset, &header, data);
}

// The bound and listening socket, or -1 with errno set.
int bindLoopback443()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
        || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(listener, SOMAXCONN) != 0) {
        const int error = errno;
        close(listener);
        errno = error;
        return -1;
    }
    return listener;
}

bool handOver(int listener, std::int32_t error)
{
    iovec payload{&error, sizeof error};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    if (listener >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &listener, sizeof listener);
    }
    return sendmsg(kChannel, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof error);
}

} // namespace

int main(int argc, char**)
{
    if (argc != 1 || (environ && *environ) || !isUnixSocket(kChannel)) {
        std::fputs("linkvane-port-helper: takes no arguments and no environment; linkvane runs it\n", stderr);
        return kRefused;
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    closeInheritedDescriptors();
    const int listener = bindLoopback443();
    const std::int32_t error = listener < 0 ? errno : 0;
    dropCapabilities();
    return handOver(listener, error) ? 0 : kNotHandedOver;
}
