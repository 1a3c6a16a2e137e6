// The Windows twin of tests/shell/loopback_posix.cpp.
#include "tests/shell/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace qm::testing {

namespace {

struct Address {
    sockaddr_storage storage{};
    int length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Address and port are stored in network byte order, and length is set to the size of the chosen
// family's structure, which bind and connect are given in place of the size of the storage.
Address loopback(Family family, int port)
{
    Address address;
    if (family == Family::V4) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(static_cast<u_short>(port));
        address.length = sizeof(sockaddr_in);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(static_cast<u_short>(port));
        address.length = sizeof(sockaddr_in6);
    }
    return address;
}

SOCKET new_socket(const Address& address)
{
    // Winsock must be started before the first socket is made. The static runs this once, also
    // when several threads arrive together, and a failed start is remembered, so later calls fail
    // too.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        return INVALID_SOCKET;
    }
    // The flag keeps child processes from inheriting the handle, which would hold the port or
    // connection open after it is closed here.
    return ::WSASocketW(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

SOCKET handle(const OwnedSocket& socket)
{
    return static_cast<SOCKET>(socket.get());
}

}  // namespace

std::optional<platform::Listening> listen_on_loopback(Family family, int port)
{
    const Address address = loopback(family, port);
    // INVALID_SOCKET has every bit set, so the cast turns it into -1, the value OwnedSocket takes
    // for no socket and does not close.
    OwnedSocket socket(static_cast<platform::SocketHandle>(new_socket(address)));
    const BOOL yes = TRUE;
    if (socket.get() == -1 ||
        ::setsockopt(handle(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes)) != 0 ||
        ::bind(handle(socket), address.get(), address.length) != 0 || ::listen(handle(socket), 16) != 0) {
        return std::nullopt;
    }
    platform::Listening listening{socket.get(), port};
    std::string ignored;
    // Replaces a requested port 0 by the one the system chose.
    platform::address_of(socket.get(), platform::End::Own, ignored, listening.port);
    // Given up only after the last step that can fail; until then each early return closes the
    // socket.
    socket.release();
    return listening;
}

std::optional<platform::SocketHandle> connect_to_loopback(Family family, int port)
{
    const Address address = loopback(family, port);
    OwnedSocket socket(static_cast<platform::SocketHandle>(new_socket(address)));
    // Connects while the socket still blocks, so the result is final when the call returns.
    if (socket.get() == -1 || ::connect(handle(socket), address.get(), address.length) != 0) {
        return std::nullopt;
    }
    // Winsock has no flag that makes one send or receive alone return at once.
    u_long non_blocking = 1;
    ::ioctlsocket(handle(socket), FIONBIO, &non_blocking);
    return socket.release();
}

}  // namespace qm::testing
