#include "platform/peer_user.h"

#include "platform/platform.h"
#include "platform/readable_file.h"
#include "platform/tcp_owner_table.h"
#include "platform/tcp_table_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

namespace {

using Bytes = std::array<std::uint8_t, 16>;

// Both ends of one connection: addresses in network order (an IPv4 address in the
// first four bytes), ports in host order.
struct Connection {
    int family = AF_UNSPEC;
    Bytes client{};
    Bytes server{};
    uint16_t client_port = 0;
    uint16_t server_port = 0;
};

struct Address {
    int family = AF_UNSPEC;
    Bytes bytes{};
};

std::optional<Address> address_from(const std::string& text)
{
    for (const int family : {AF_INET, AF_INET6}) {
        Address address{family, {}};
        if (::inet_pton(family, text.c_str(), address.bytes.data()) == 1) {
            return address;
        }
    }
    return std::nullopt;
}

bool valid_port(int port)
{
    return port > 0 && port <= 0xFFFF;
}

bool ipv4_mapped(const Bytes& bytes)
{
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes.data(), prefix, sizeof prefix) == 0;
}

Bytes ipv4_inside(const Bytes& mapped)
{
    Bytes ipv4{};
    std::memcpy(ipv4.data(), mapped.data() + 12, 4);
    return ipv4;
}

// The forms under which the tables may list the connection: a dual-stack server sees
// an IPv4 client under mapped IPv6 addresses, while the client's own socket is an
// IPv4 one, listed in the IPv4 table.
std::vector<Connection> forms_of(const TcpEndpoint& client, const TcpEndpoint& server)
{
    const auto client_address = address_from(client.address);
    const auto server_address = address_from(server.address);
    if (!client_address || !server_address || client_address->family != server_address->family ||
        !valid_port(client.port) || !valid_port(server.port)) {
        return {};
    }
    const auto client_port = static_cast<uint16_t>(client.port);
    const auto server_port = static_cast<uint16_t>(server.port);
    std::vector<Connection> forms{
        {client_address->family, client_address->bytes, server_address->bytes, client_port, server_port}};
    if (client_address->family == AF_INET6 && ipv4_mapped(client_address->bytes) &&
        ipv4_mapped(server_address->bytes)) {
        forms.push_back({AF_INET, ipv4_inside(client_address->bytes), ipv4_inside(server_address->bytes),
                         client_port, server_port});
    }
    return forms;
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The table's layout as the parser reads it is the system's own.
static_assert(sizeof(MIB_TCPROW_OWNER_PID) == tcp_table::v4_row_bytes);
static_assert(sizeof(MIB_TCP6ROW_OWNER_PID) == tcp_table::v6_row_bytes);
static_assert(offsetof(MIB_TCPTABLE_OWNER_PID, table) == tcp_table::count_bytes);
static_assert(offsetof(MIB_TCP6TABLE_OWNER_PID, table) == tcp_table::count_bytes);
static_assert(offsetof(MIB_TCPROW_OWNER_PID, dwOwningPid) == 20);
static_assert(offsetof(MIB_TCP6ROW_OWNER_PID, dwRemotePort) == 44);
static_assert(offsetof(MIB_TCP6ROW_OWNER_PID, dwOwningPid) == 52);
static_assert(MIB_TCP_STATE_TIME_WAIT == tcp_table::state_time_wait);

TcpFamily family_of(int family)
{
    return family == AF_INET ? TcpFamily::V4 : TcpFamily::V6;
}

}  // namespace

std::vector<std::byte> system_tcp_table(TcpFamily family)
{
    const ULONG system_family = family == TcpFamily::V4 ? AF_INET : AF_INET6;
    std::vector<std::byte> table(64 * 1024);
    // Connections come and go between the call that sizes the table and the one that fills it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(table.size());
        const DWORD result =
            ::GetExtendedTcpTable(table.data(), &size, FALSE, system_family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR) {
            return table;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            throw SystemError("GetExtendedTcpTable", static_cast<int>(result));
        }
        table.resize(size + size / 4);
    }
    throw SystemError("GetExtendedTcpTable", ERROR_INSUFFICIENT_BUFFER);
}

namespace {

// The process that owns the client's socket; nullopt when no live row joins the two
// ends with an owner (TIME_WAIT, or a program Wine does not run, has pid 0).
std::optional<DWORD> owning_process(const Connection& connection)
{
    const TcpFamily family = family_of(connection.family);
    const std::vector<std::byte> table = system_tcp_table(family);
    return tcp_table_owner(table, {family, connection.client, connection.server, connection.client_port,
                                   connection.server_port});
}

// A token's TOKEN_USER; nullopt when it cannot be read.
std::optional<std::vector<BYTE>> token_user(HANDLE process)
{
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &opened)) {
        return std::nullopt;
    }
    const Handle token(opened);
    DWORD size = 0;
    ::GetTokenInformation(opened, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !::GetTokenInformation(opened, TokenUser, user.data(), size, &size)) {
        return std::nullopt;
    }
    return user;
}

PSID sid_of(const std::vector<BYTE>& user)
{
    return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

const std::vector<BYTE>& own_user()
{
    static const std::vector<BYTE> user = [] {
        auto found = token_user(::GetCurrentProcess());
        if (!found) {
            throw SystemError("OpenProcessToken", static_cast<int>(::GetLastError()), "this process");
        }
        return *std::move(found);
    }();
    return user;
}

PeerUser user_of_process(DWORD pid)
{
    if (pid == ::GetCurrentProcessId()) {
        return PeerUser::Same;
    }
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return PeerUser::Other;
    }
    const auto user = token_user(process.get());
    return user && ::EqualSid(sid_of(*user), sid_of(own_user())) ? PeerUser::Same : PeerUser::Other;
}

// Under Wine the kernel below is Linux, whose tables know every program's sockets,
// while Wine's own knows only the programs that Wine runs.
bool under_wine()
{
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::string linux_text(const wchar_t* path)
{
    const ReadableFile file{std::filesystem::path(path)};
    std::string text;
    std::array<char, 64 * 1024> piece;
    for (size_t got; (got = file.read_at(text.size(), piece.data(), piece.size())) > 0;) {
        text.append(piece.data(), got);
    }
    return text;
}

template <typename Visit>
void for_each_line(const std::string& text, Visit visit)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (visit(text.substr(start, end - start))) {
            return;
        }
        start = end + 1;
    }
}

// The effective uid Linux gives this Wine process.
unsigned long linux_uid()
{
    static const unsigned long uid = [] {
        std::optional<unsigned long> effective;
        for_each_line(linux_text(L"Z:\\proc\\self\\status"), [&](const std::string& line) {
            unsigned long real = 0;
            unsigned long found = 0;
            if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &found) == 2) {
                effective = found;
            }
            return effective.has_value();
        });
        if (!effective) {
            throw SystemError("read Uid", ERROR_INVALID_DATA, "/proc/self/status");
        }
        return *effective;
    }();
    return uid;
}

// An end as /proc/net/tcp writes it: each 32-bit word of the address as the machine
// reads it, in hexadecimal, then the port.
std::string linux_table_form(const Bytes& address, int words, uint16_t port)
{
    std::string text;
    char piece[16];
    for (int i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, address.data() + 4 * i, sizeof word);
        std::snprintf(piece, sizeof piece, "%08X", static_cast<unsigned>(word));
        text += piece;
    }
    std::snprintf(piece, sizeof piece, ":%04X", static_cast<unsigned>(port));
    return text + piece;
}

// The uid that owns the client's socket by Linux's own table; nullopt when no row has
// both ends with an owner.
std::optional<unsigned long> linux_owner(const Connection& connection)
{
    const bool ipv4 = connection.family == AF_INET;
    const int words = ipv4 ? 1 : 4;
    const std::string local = linux_table_form(connection.client, words, connection.client_port);
    const std::string remote = linux_table_form(connection.server, words, connection.server_port);
    std::optional<unsigned long> owner;
    // Columns: slot, local end, remote end, state, queues, timer, retransmits, uid,
    // timeout, inode. TIME_WAIT (6) and half-open (12) rows have no owner, and a socket
    // its process has closed has inode 0, with root named as its owner.
    for_each_line(linux_text(ipv4 ? L"Z:\\proc\\net\\tcp" : L"Z:\\proc\\net\\tcp6"), [&](const std::string& line) {
        char local_field[64];
        char remote_field[64];
        unsigned state = 0;
        unsigned long uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*s %63s %63s %x %*s %*s %*s %lu %*s %lu", local_field, remote_field, &state,
                        &uid, &inode) == 5 &&
            local == local_field && remote == remote_field && state != 6 && state != 12 && inode != 0) {
            owner = uid;
        }
        return owner.has_value();
    });
    return owner;
}

}  // namespace

PeerUser peer_user(const TcpEndpoint& client, const TcpEndpoint& server)
{
    for (const Connection& connection : forms_of(client, server)) {
        // Under Wine, Linux's table is the one that knows every socket, and the only
        // one that is quick: Wine's own takes a second and more to find the owners.
        if (under_wine()) {
            if (const auto uid = linux_owner(connection)) {
                return *uid == linux_uid() ? PeerUser::Same : PeerUser::Other;
            }
        } else if (const auto pid = owning_process(connection)) {
            return user_of_process(*pid);
        }
    }
    return PeerUser::NotFound;
}

}  // namespace qm::platform
