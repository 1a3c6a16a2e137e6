#pragma once
// Reads the table of TCP connections with their owning processes in the layout
// Windows' GetExtendedTcpTable(TCP_TABLE_OWNER_PID_*) writes it, on any platform, so
// that the Windows peer check's reading of it is tested everywhere. Used by the
// platform files alone.
//
// The layout (little-endian, as every Windows machine is):
// - IPv4, MIB_TCPTABLE_OWNER_PID: a 32-bit row count, then rows of six 32-bit fields:
//   state, local address, local port, remote address, remote port, owning pid.
// - IPv6, MIB_TCP6TABLE_OWNER_PID: a 32-bit row count, then rows of the local address
//   (16 bytes), local scope id, local port, the remote address (16 bytes), remote
//   scope id, remote port, state, owning pid.
// Addresses are in network order. A port field is 32 bits whose first two bytes hold
// the port in network order; the other two are not defined and are never read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qm::platform {

enum class TcpFamily { V4, V6 };

namespace tcp_table {

inline constexpr std::size_t count_bytes = 4;
inline constexpr std::size_t v4_row_bytes = 24;
inline constexpr std::size_t v6_row_bytes = 56;
// MIB_TCP_STATE_TIME_WAIT: the socket is closed, and the row's pid names nobody.
inline constexpr std::uint32_t state_time_wait = 11;

}  // namespace tcp_table

// One connection as its client's socket sees it: the client is the local end.
// Addresses in network order (an IPv4 one in the first four bytes), ports in host order.
struct TcpConnection {
    TcpFamily family = TcpFamily::V4;
    std::array<std::uint8_t, 16> client{};
    std::array<std::uint8_t, 16> server{};
    std::uint16_t client_port = 0;
    std::uint16_t server_port = 0;
};

// The number of rows `table` holds when it is whole: its count of rows fits in its
// bytes. nullopt when it is shorter than its count says, or than the count itself.
[[nodiscard]] std::optional<std::size_t> tcp_table_rows(std::span<const std::byte> table, TcpFamily family);

// The process that owns the client's socket of `connection` by `table` (of the
// connection's family): the pid of the first row that joins its two ends and is not
// in TIME_WAIT. nullopt when there is no such row, when its pid is 0 (which names no
// process), and for a table that is not whole (see tcp_table_rows), which confirms
// nothing.
[[nodiscard]] std::optional<std::uint32_t> tcp_table_owner(std::span<const std::byte> table,
                                                           const TcpConnection& connection);

}  // namespace qm::platform
