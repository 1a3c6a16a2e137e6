/*
 * Makes listening and connected TCP sockets on the loopback address through POSIX calls. Both
 * public functions build an address for the family, open a socket for it and hold it in an
 * OwnedSocket, so any failing step returns nullopt and closes it. On success the handle is
 * released, and closing it falls to the caller.
 */
#include "tests/shell/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::testing {

namespace {

struct Address {
    sockaddr_storage storage{};
    // The size of the family's own structure, not of the larger storage; bind and connect are
    // given this one.
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address loopback(Family family, int port)
{
    Address address;
    if (family == Family::V4) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in6);
    }
    return address;
}

int new_socket(const Address& address)
{
    return ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

}  // namespace

std::optional<platform::Listening> listen_on_loopback(Family family, int port)
{
    const Address address = loopback(family, port);
    OwnedSocket socket(new_socket(address));
    const int yes = 1;
    if (socket.get() < 0 || ::setsockopt(static_cast<int>(socket.get()), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
        ::bind(static_cast<int>(socket.get()), address.get(), address.length) != 0 ||
        ::listen(static_cast<int>(socket.get()), 16) != 0) {
        return std::nullopt;
    }
    platform::Listening listening{socket.get(), port};
    std::string ignored;
    // With port 0 the system picks a free port at bind, so the real number is read back from the
    // socket.
    platform::address_of(socket.get(), platform::End::Own, ignored, listening.port);
    socket.release();
    return listening;
}

std::optional<platform::SocketHandle> connect_to_loopback(Family family, int port)
{
    const Address address = loopback(family, port);
    OwnedSocket socket(new_socket(address));
    if (socket.get() < 0 || ::connect(static_cast<int>(socket.get()), address.get(), address.length) != 0) {
        return std::nullopt;
    }
    // Made non-blocking only after connecting: a non-blocking connect may report that it is still
    // in progress, which the check above would take for a failure.
    const int fd = static_cast<int>(socket.release());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace qm::testing
