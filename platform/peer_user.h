#pragma once
// Who holds the other end of a loopback TCP connection. Every account on the machine
// can reach 127.0.0.1, so the server asks the operating system whose the client's
// socket is before it answers.

#include <string>

namespace qm::platform {

// One end of a TCP connection: a numeric IPv4 or IPv6 address ("127.0.0.1", "::1",
// "::ffff:127.0.0.1") and a port.
struct TcpEndpoint {
    std::string address;
    int port = 0;
};

// Whose the client's end of a connection is, against the user this process runs as.
// NotFound: the table of connections holds no connection between the two ends (it
// has ended meanwhile, or an address is not one).
enum class PeerUser { Same, Other, NotFound };

// Looks the connection from `client` to `server` up in the operating system's own
// table of TCP connections and compares the owner of the client's socket with the
// user this process runs as.
// - POSIX (Linux): the socket's owner uid from the kernel's socket diagnostics
//   (NETLINK_SOCK_DIAG, an exact lookup of the four addresses), or from
//   /proc/net/tcp and /proc/net/tcp6 where that interface is missing, against the
//   effective uid.
// - Windows: the process that owns the client's row of GetExtendedTcpTable
//   (TCP_TABLE_OWNER_PID_ALL), then that process's token user (OpenProcess,
//   OpenProcessToken, GetTokenInformation(TokenUser)) against this process's user
//   SID. A process whose token cannot be opened runs as someone else, so it counts as
//   Other.
// Throws SystemError when the table cannot be read at all.
PeerUser peer_user(const TcpEndpoint& client, const TcpEndpoint& server);

}  // namespace qm::platform
