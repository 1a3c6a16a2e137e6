#include "platform/peer_user.h"

#include "platform/platform.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace qm::platform {

namespace {

using Bytes = std::array<unsigned char, 16>;

// Both ends of one connection as the kernel keeps them: addresses in network order
// (an IPv4 address in the first four bytes), ports in host order.
struct Connection {
    int family = AF_UNSPEC;
    Bytes client{};
    Bytes server{};
    uint16_t client_port = 0;
    uint16_t server_port = 0;
};

struct Parsed {
    int family;
    Bytes bytes;
};

std::optional<Parsed> parse_address(const std::string& text)
{
    Parsed parsed{AF_INET, {}};
    if (::inet_pton(AF_INET, text.c_str(), parsed.bytes.data()) == 1) {
        return parsed;
    }
    parsed.family = AF_INET6;
    if (::inet_pton(AF_INET6, text.c_str(), parsed.bytes.data()) == 1) {
        return parsed;
    }
    return std::nullopt;
}

std::optional<uint16_t> parse_port(int port)
{
    if (port <= 0 || port > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

bool is_ipv4_mapped(const Bytes& bytes)
{
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes.data(), prefix, sizeof prefix) == 0;
}

Bytes unmapped(const Bytes& bytes)
{
    Bytes ipv4{};
    std::memcpy(ipv4.data(), bytes.data() + 12, 4);
    return ipv4;
}

// The forms under which the kernel may list the connection. A server listening on
// IPv6 sees an IPv4 client under mapped addresses, while the client's own socket may
// be an IPv4 one.
std::vector<Connection> forms_of(const TcpEndpoint& client, const TcpEndpoint& server)
{
    const auto client_address = parse_address(client.address);
    const auto server_address = parse_address(server.address);
    const auto client_port = parse_port(client.port);
    const auto server_port = parse_port(server.port);
    if (!client_address || !server_address || !client_port || !server_port ||
        client_address->family != server_address->family) {
        return {};
    }
    std::vector<Connection> forms{
        {client_address->family, client_address->bytes, server_address->bytes, *client_port, *server_port}};
    if (client_address->family == AF_INET6 && is_ipv4_mapped(client_address->bytes) &&
        is_ipv4_mapped(server_address->bytes)) {
        forms.push_back(
            {AF_INET, unmapped(client_address->bytes), unmapped(server_address->bytes), *client_port, *server_port});
    }
    return forms;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A socket in TIME_WAIT (or a half-open request) is listed without an owner; the
// client's end of a connection that is being served is never one.
bool has_owner(int state)
{
    return state != TCP_TIME_WAIT && state != 12 /* TCP_NEW_SYN_RECV */;
}

// The owner of the client's socket by the kernel's exact lookup of the four
// addresses; nullopt when the kernel finds none. The kernel says "not found" also
// when it has no TCP diagnostics at all, so nullopt is checked against /proc.
std::optional<uid_t> owner_from_sock_diag(const Connection& connection)
{
    Descriptor sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (sock.get() < 0) {
        throw SystemError("socket", errno, "NETLINK_SOCK_DIAG");
    }
    // The kernel answers at once; the bound only keeps a broken one from holding a
    // connection's thread.
    const timeval wait{1, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<uint8_t>(connection.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The socket looked up is the one whose own end is `src`: the client's.
    auto& id = message.request.id;
    id.idiag_sport = htons(connection.client_port);
    id.idiag_dport = htons(connection.server_port);
    std::memcpy(id.idiag_src, connection.client.data(), sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, connection.server.data(), sizeof id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) <
        0) {
        throw SystemError("sendto", errno, "NETLINK_SOCK_DIAG");
    }
    alignas(nlmsghdr) std::array<char, 8192> buffer;
    ssize_t length;
    do {
        length = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        throw SystemError("recv", errno, "NETLINK_SOCK_DIAG");
    }
    int remaining = static_cast<int>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            if (error == ENOENT) {
                return std::nullopt;
            }
            throw SystemError("SOCK_DIAG_BY_FAMILY", error);
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // The lookup may fall back to a listening socket on the client's port.
            // A socket without an inode was closed by its process, which no longer
            // owns it: the kernel then reports root as its owner.
            if (found->id.idiag_dport != id.idiag_dport || !has_owner(found->idiag_state) || found->idiag_inode == 0) {
                return std::nullopt;
            }
            return found->idiag_uid;
        }
    }
    return std::nullopt;
}

// An end as /proc/net/tcp writes it: each 32-bit word of the address as the machine
// reads it, in hexadecimal, then the port.
std::string proc_form(const Bytes& address, int words, uint16_t port)
{
    std::string text;
    char piece[16];
    for (int i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, address.data() + 4 * i, sizeof word);
        std::snprintf(piece, sizeof piece, "%08X", word);
        text += piece;
    }
    std::snprintf(piece, sizeof piece, ":%04X", port);
    return text + piece;
}

// The same owner from the kernel's text table; nullopt when no row has both ends.
std::optional<uid_t> owner_from_proc(const Connection& connection)
{
    const bool ipv4 = connection.family == AF_INET;
    const char* table = ipv4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    std::FILE* file = std::fopen(table, "re");
    if (file == nullptr) {
        throw SystemError("open", errno, table);
    }
    const int words = ipv4 ? 1 : 4;
    const std::string local = proc_form(connection.client, words, connection.client_port);
    const std::string remote = proc_form(connection.server, words, connection.server_port);
    std::optional<uid_t> owner;
    char* line = nullptr;
    size_t capacity = 0;
    // Columns: slot, local end, remote end, state, queues, timer, retransmits, uid,
    // timeout, inode (0 once the process has closed the socket).
    char local_field[64];
    char remote_field[64];
    unsigned state = 0;
    unsigned long uid = 0;
    unsigned long inode = 0;
    while (::getline(&line, &capacity, file) >= 0) {
        if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %lu %*s %lu", local_field, remote_field, &state, &uid,
                        &inode) == 5 &&
            local == local_field && remote == remote_field && has_owner(static_cast<int>(state)) && inode != 0) {
            owner = static_cast<uid_t>(uid);
            break;
        }
    }
    std::free(line);
    std::fclose(file);
    return owner;
}

std::optional<uid_t> socket_owner(const Connection& connection)
{
    try {
        if (auto owner = owner_from_sock_diag(connection)) {
            return owner;
        }
    } catch (const SystemError&) {
        // Sandboxes and some kernels have no socket diagnostics; the text table remains.
    }
    return owner_from_proc(connection);
}

}  // namespace

PeerUser peer_user(const TcpEndpoint& client, const TcpEndpoint& server)
{
    for (const Connection& connection : forms_of(client, server)) {
        if (const auto owner = socket_owner(connection)) {
            return *owner == ::geteuid() ? PeerUser::Same : PeerUser::Other;
        }
    }
    return PeerUser::NotFound;
}

}  // namespace qm::platform
