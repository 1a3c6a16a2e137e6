/*
 * Finds the process that owns a TCP connection by scanning a raw table: a row count, then
 * fixed-size rows laid out by address family. The count is checked against the bytes present
 * before any row is read, and the row slices rely on that. Numbers are put together byte by byte,
 * so the buffer's alignment and the host's byte order don't matter.
 */
#include "platform/tcp_owner_table.h"

#include <algorithm>

namespace qm::platform {

namespace {

using Bytes = std::span<const std::byte>;

// Where a row's fields begin.
struct RowLayout {
    std::size_t bytes;
    std::size_t address_bytes;
    std::size_t local_address;
    std::size_t local_port;
    std::size_t remote_address;
    std::size_t remote_port;
    std::size_t state;
    std::size_t pid;
};

constexpr RowLayout v4_layout{tcp_table::v4_row_bytes, 4, 4, 8, 12, 16, 0, 20};
// Four bytes after each address, at 16 and at 40, are skipped and never read.
constexpr RowLayout v6_layout{tcp_table::v6_row_bytes, 16, 0, 20, 24, 44, 48, 52};

const RowLayout& layout_of(TcpFamily family)
{
    return family == TcpFamily::V4 ? v4_layout : v6_layout;
}

std::uint32_t little_endian_32(Bytes bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// High byte first: 0x1F 0x90 gives 8080.
std::uint16_t network_port(Bytes bytes)
{
    return static_cast<std::uint16_t>(static_cast<unsigned>(bytes[0]) << 8 | static_cast<unsigned>(bytes[1]));
}

// The field's length decides how much is compared: a v4 address counts by the first 4 of the 16
// bytes.
bool same_address(Bytes field, const std::array<std::uint8_t, 16>& address)
{
    return std::equal(field.begin(), field.end(), address.begin(),
                      [](std::byte a, std::uint8_t b) { return a == std::byte{b}; });
}

}  // namespace

std::optional<std::size_t> tcp_table_rows(Bytes table, TcpFamily family)
{
    if (table.size() < tcp_table::count_bytes) {
        return std::nullopt;
    }
    // Compared by division, so that no count, however large, overflows.
    const std::uint32_t count = little_endian_32(table.first(tcp_table::count_bytes));
    const std::size_t room = (table.size() - tcp_table::count_bytes) / layout_of(family).bytes;
    // Spare bytes after the counted rows are accepted.
    if (count > room) {
        return std::nullopt;
    }
    return count;
}

std::optional<std::uint32_t> tcp_table_owner(Bytes table, const TcpConnection& connection)
{
    const auto rows = tcp_table_rows(table, connection.family);
    if (!rows) {
        return std::nullopt;
    }
    const RowLayout& layout = layout_of(connection.family);
    for (std::size_t i = 0; i < *rows; ++i) {
        const Bytes row = table.subspan(tcp_table::count_bytes + i * layout.bytes, layout.bytes);
        const auto field = [&](std::size_t offset, std::size_t size) { return row.subspan(offset, size); };
        // The row wanted is the client's: a server's row on the same machine has the two ends
        // swapped and doesn't match. A row in time-wait is passed over, so a later match can still
        // answer.
        if (network_port(field(layout.local_port, 2)) != connection.client_port ||
            network_port(field(layout.remote_port, 2)) != connection.server_port ||
            !same_address(field(layout.local_address, layout.address_bytes), connection.client) ||
            !same_address(field(layout.remote_address, layout.address_bytes), connection.server) ||
            little_endian_32(field(layout.state, 4)) == tcp_table::state_time_wait) {
            continue;
        }
        const std::uint32_t pid = little_endian_32(field(layout.pid, 4));
        // A matching row with pid 0 ends the search without an owner.
        if (pid == 0) {
            return std::nullopt;
        }
        return pid;
    }
    return std::nullopt;
}

}  // namespace qm::platform
