/*
 * Turns POSIX socket calls and their errno values into the few answers a caller acts on. listen_on
 * yields a descriptor for accept_connection, and each connection taken there goes through
 * wait_until, send_now and receive_now until close_socket. Nothing is remembered between calls, so
 * the descriptor is the whole state and its owner must close it. Connections stay in blocking
 * mode; sending and receiving ask for no waiting call by call, which leaves wait_until as the
 * place to wait for them.
 */
#include "platform/socket_io.h"

#include "platform/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace qm::platform {

namespace {

int descriptor(SocketHandle socket)
{
    return static_cast<int>(socket);
}

void set_flag(SocketHandle socket, int level, int name)
{
    const int yes = 1;
    ::setsockopt(descriptor(socket), level, name, &yes, sizeof(yes));
}

}  // namespace

Listening listen_on(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string subject = host + ":" + std::to_string(port);
    if (const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); result != 0) {
        // Resolver codes are not errno values; only EAI_SYSTEM leaves the cause in errno, so any
        // other code is reported as EADDRNOTAVAIL.
        throw SystemError("getaddrinfo", result == EAI_SYSTEM ? errno : EADDRNOTAVAIL, subject);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // Holds the latest address's failure while the loop tries the next; this first value is thrown
    // only if the list is empty.
    SystemError failure("socket", EADDRNOTAVAIL, subject);
    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        // Close-on-exec is set as the socket is created, so a child started by another thread in
        // between cannot inherit it.
        const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (socket < 0) {
            failure = SystemError("socket", errno, subject);
            continue;
        }
        set_flag(socket, SOL_SOCKET, SO_REUSEADDR);
        if (address->ai_family == AF_INET6) {
            const int no = 0;
            ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
        }
        const bool bound = ::bind(socket, address->ai_addr, address->ai_addrlen) == 0;
        if (bound && ::listen(socket, SOMAXCONN) == 0) {
            Listening listening{socket, port};
            if (port == 0) {
                std::string ignored;
                address_of(socket, End::Own, ignored, listening.port);
            }
            return listening;
        }
        // Built before the close, which may overwrite errno.
        failure = SystemError(bound ? "listen" : "bind", errno, subject);
        ::close(socket);
    }
    throw failure;
}

Accepted accept_connection(SocketHandle listener)
{
    const int socket = ::accept4(descriptor(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) {
        set_flag(socket, IPPROTO_TCP, TCP_NODELAY);
        return {AcceptOutcome::Connection, socket};
    }
    switch (errno) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return {AcceptOutcome::Exhausted};
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    // Linux reports EPERM when a firewall rule refuses the connection, which says nothing against
    // the listener.
    case EPERM:
        return {AcceptOutcome::Retry};
    default:
        return {AcceptOutcome::Closed};
    }
}

bool wait_until(SocketHandle socket, Readiness readiness, std::chrono::milliseconds timeout)
{
    const short events = readiness == Readiness::Readable ? POLLIN : POLLOUT;
    pollfd entry{descriptor(socket), events, 0};
    // poll takes a negative timeout as endless, so one is raised to 0, a mere check; the upper
    // bound, about 12 days, keeps the count within int.
    const auto wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30));
    for (;;) {
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // poll reports POLLHUP and POLLERR unasked, and they count as ready so that the next send
        // or receive finds the failure. An invalid descriptor gives only POLLNVAL, hence false.
        return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

std::ptrdiff_t send_now(SocketHandle socket, const char* data, std::size_t size)
{
    for (;;) {
        // MSG_NOSIGNAL turns the SIGPIPE of a departed peer into an EPIPE error, returned as -1.
        // The count may be less than `size`; the caller sends the rest.
        const auto sent = ::send(descriptor(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            return sent;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

std::ptrdiff_t receive_now(SocketHandle socket, char* data, std::size_t size)
{
    for (;;) {
        const auto received = ::recv(descriptor(socket), data, size, MSG_DONTWAIT);
        // Only an interruption is tried again; EAGAIN leaves as -1, so errno alone tells it from a
        // real failure.
        if (received >= 0 || errno != EINTR) {
            return received;
        }
    }
}

void shut_down(SocketHandle socket, Ending ending)
{
    ::shutdown(descriptor(socket), ending == Ending::Sending ? SHUT_WR : SHUT_RDWR);
}

void close_socket(SocketHandle socket)
{
    ::close(descriptor(socket));
}

void address_of(SocketHandle socket, End end, std::string& address, int& port)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    auto* named = reinterpret_cast<sockaddr*>(&storage);
    if ((end == End::Peer ? ::getpeername(descriptor(socket), named, &length)
                          : ::getsockname(descriptor(socket), named, &length)) != 0) {
        return;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        // The port is stored in network byte order: 8080 would read as 36895 on a little-endian
        // machine without ntohs.
        port = ntohs(v4->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        port = ntohs(v6->sin6_port);
    } else {
        return;
    }
    address = text.data();
}

}  // namespace qm::platform
