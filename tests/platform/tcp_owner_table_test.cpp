// Reading the table of TCP connections and their owners that Windows gives, from
// buffers laid out here as GetExtendedTcpTable lays them out.

#include "platform/tcp_owner_table.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qm {
namespace {

using platform::TcpConnection;
using platform::TcpFamily;
using Address = std::array<std::uint8_t, 16>;

// Builds TCP tables byte by byte and checks what tcp_table_rows and tcp_table_owner read from
// them, so no real connection is needed. A case describes its Table through Row values,
// Table::bytes lays them out for the chosen family, and the one test passes the same bytes to both
// functions. Row's defaults and asked() describe the same connection and must be changed together,
// since most cases alter a single field and expect the match to hold or fail because of it.
constexpr std::uint32_t established = 5;
constexpr std::uint32_t time_wait = 11;

// An IPv4 address takes the first four of the sixteen bytes and leaves the rest zero.
const Address v4_loopback{127, 0, 0, 1};
const Address v4_other{127, 0, 0, 2};
const Address v6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The defaults are the client's end of the connection, port 50123 to port 5000, live and owned by
// process 4321.
struct Row {
    Address local = v4_loopback;
    std::uint16_t local_port = 50123;
    Address remote = v4_loopback;
    std::uint16_t remote_port = 5000;
    std::uint32_t state = established;
    std::uint32_t pid = 4321;
    // A port as it would read with its bytes swapped: a row that only a read in the
    // machine's own order takes for the one asked about.
    bool ports_swapped = false;
};

void put_32(std::vector<std::byte>& out, std::uint32_t value)
{
    // Lowest byte first, as Windows keeps its numbers: 5 becomes 05 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::byte>(value >> shift));
    }
}

// Network order in the first two bytes; the other two hold what the system left there.
void put_port(std::vector<std::byte>& out, std::uint16_t port, bool swapped)
{
    // Port 50123 is 0xC3CB, so it is written C3 CB, or CB C3 when swapped.
    const auto high = static_cast<std::byte>(port >> 8);
    const auto low = static_cast<std::byte>(port & 0xFF);
    out.push_back(swapped ? low : high);
    out.push_back(swapped ? high : low);
    // Not zero, so that a reader comparing all four bytes of the field, not just the first two,
    // finds no match.
    out.push_back(std::byte{0xA5});
    out.push_back(std::byte{0x5A});
}

void put_address(std::vector<std::byte>& out, const Address& address, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        out.push_back(static_cast<std::byte>(address[i]));
    }
}

// A table of `rows` whose count says `count` (the number of rows when not given),
// cut to `cut` bytes when given, with `spare` unused bytes after the rows.
struct Table {
    TcpFamily family = TcpFamily::V4;
    std::vector<Row> rows;
    std::optional<std::uint32_t> count;
    std::optional<size_t> cut;
    size_t spare = 0;

    std::vector<std::byte> bytes() const
    {
        std::vector<std::byte> out;
        // A given count replaces the true one without changing the rows, which lets a case claim
        // more rows than the buffer holds.
        put_32(out, count.value_or(static_cast<std::uint32_t>(rows.size())));
        for (const Row& row : rows) {
            if (family == TcpFamily::V4) {
                // An IPv4 row is six fields of four bytes, 24 in all, with the state first.
                put_32(out, row.state);
                put_address(out, row.local, 4);
                put_port(out, row.local_port, row.ports_swapped);
                put_address(out, row.remote, 4);
                put_port(out, row.remote_port, row.ports_swapped);
                put_32(out, row.pid);
            } else {
                // An IPv6 row takes 56 bytes and has its state after the addresses and ports, so a
                // reader needs separate offsets for the two families.
                put_address(out, row.local, 16);
                // The connection asked about carries no scope id, so this value must not keep a
                // row from matching.
                put_32(out, 0xDEADBEEF);  // scope id
                put_port(out, row.local_port, row.ports_swapped);
                put_address(out, row.remote, 16);
                put_32(out, 0xDEADBEEF);
                put_port(out, row.remote_port, row.ports_swapped);
                put_32(out, row.state);
                put_32(out, row.pid);
            }
        }
        out.resize(out.size() + spare, std::byte{0xEE});
        // The cut is measured from the start of the table, count included, and comes after the
        // spare bytes. A cut of 0 is a given value and empties the buffer.
        if (cut) {
            out.resize(*cut);
        }
        return out;
    }
};

TcpConnection asked(TcpFamily family = TcpFamily::V4, const Address& address = v4_loopback)
{
    return {family, address, address, 50123, 5000};
}

Row v6_row(std::uint32_t pid)
{
    return {.local = v6_loopback, .remote = v6_loopback, .pid = pid};
}

// Many rows of other connections, then the one asked about.
std::vector<Row> crowd_then(const Row& wanted)
{
    std::vector<Row> rows;
    // Local ports 1 to 2000 with owners 101 to 2100: none is port 50123, so the wanted row, number
    // 2001, is the sole match.
    for (std::uint16_t port = 1; port <= 2000; ++port) {
        rows.push_back({.local_port = port, .pid = 100u + port});
    }
    rows.push_back(wanted);
    return rows;
}

struct OwnerCase : qm::testing::Named {
    Table table;
    TcpConnection connection;
    // Nothing here means that the count does not fit the buffer; a sound table without rows gives
    // 0.
    std::optional<size_t> rows;  // tcp_table_rows
    std::optional<std::uint32_t> owner;
};

class TcpOwnerTable : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(TcpOwnerTable, FindsTheOwnerOfTheClientsRowOnly)
{
    const auto& c = GetParam();
    const auto bytes = c.table.bytes();
    // The owner is missing both for a table that does not fit and for one without a match; the row
    // count tells these apart.
    EXPECT_EQ(platform::tcp_table_rows(bytes, c.connection.family), c.rows);
    EXPECT_EQ(platform::tcp_table_owner(bytes, c.connection), c.owner);
}

const Row plain{};
// Its own owner number, 666, shows in a failure that this row was taken by mistake.
const Row swapped_decoy{.pid = 666, .ports_swapped = true};

// Where two rows match, the first one's owner is expected, as with owners 1 and 4321 in the IPv6
// decoy case. The cut IPv4 table has 51 bytes where its two rows need 4 + 2 * 24 = 52, and no
// owner is expected although the first, whole row matches: a table that does not fit its count is
// refused entirely. An IPv6 table of one row has 60 bytes, room for a 24-byte IPv4 row, so asked
// as IPv4 it counts 1 but matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpOwnerTable,
    ::testing::Values(
        OwnerCase{{"OneRow"}, {.rows = {plain}}, asked(), 1, 4321},
        OwnerCase{{"ManyRowsTheLastOneAsked"}, {.rows = crowd_then(plain)}, asked(), 2001, 4321},
        OwnerCase{{"SpareBytesAfterTheRows"}, {.rows = {plain}, .spare = 1000}, asked(), 1, 4321},
        OwnerCase{{"PortsInNetworkOrderNotTheMachines"},
                  {.rows = {swapped_decoy, plain}},
                  asked(),
                  2,
                  4321},
        OwnerCase{{"OnlyASwappedRow"}, {.rows = {swapped_decoy}}, asked(), 1,
                  std::nullopt},
        OwnerCase{{"TimeWaitRowBeforeTheLiveOne"}, {.rows = {{.state = time_wait, .pid = 7}, plain}}, asked(), 2,
                  4321},
        OwnerCase{{"OnlyATimeWaitRow"}, {.rows = {{.state = time_wait}}}, asked(), 1, std::nullopt},
        OwnerCase{{"OwnerUnknown"}, {.rows = {{.pid = 0}}}, asked(), 1, std::nullopt},
        OwnerCase{{"TheServersRowIsNotTheClients"},
                  {.rows = {{.local_port = 5000, .remote_port = 50123, .pid = 99}}},
                  asked(),
                  1,
                  std::nullopt},
        OwnerCase{{"AnotherAddress"}, {.rows = {{.local = v4_other}}}, asked(), 1, std::nullopt},
        OwnerCase{{"NoRows"}, {}, asked(), 0, std::nullopt},
        OwnerCase{{"V6OneRow"}, {.family = TcpFamily::V6, .rows = {v6_row(4321)}}, asked(TcpFamily::V6, v6_loopback),
                  1, 4321},
        OwnerCase{{"V6ManyRowsAndASwappedDecoy"},
                  {.family = TcpFamily::V6,
                   .rows = {{.local = v6_loopback, .remote = v6_loopback, .pid = 666, .ports_swapped = true},
                            v6_row(1), v6_row(4321)}},
                  {TcpFamily::V6, v6_loopback, v6_loopback, 50123, 5000},
                  3,
                  1},
        OwnerCase{{"V6TableAskedAsV4"}, {.family = TcpFamily::V6, .rows = {v6_row(4321)}}, asked(), 1,
                  std::nullopt},
        // What the count says is never read past the buffer.
        OwnerCase{{"CutInsideTheLastRow"}, {.rows = {plain, plain}, .cut = 4 + 24 + 23}, asked(), std::nullopt,
                  std::nullopt},
        OwnerCase{{"V6CutInsideTheLastRow"},
                  {.family = TcpFamily::V6, .rows = {v6_row(4321), v6_row(1)}, .cut = 4 + 56 + 55},
                  asked(TcpFamily::V6, v6_loopback),
                  std::nullopt,
                  std::nullopt},
        OwnerCase{{"CountLargerThanTheRows"}, {.rows = {plain}, .count = 2}, asked(), std::nullopt, std::nullopt},
        OwnerCase{{"CountOfAllOnes"}, {.rows = {plain}, .count = 0xFFFFFFFF}, asked(), std::nullopt, std::nullopt},
        OwnerCase{{"CutInsideTheCount"}, {.rows = {plain}, .cut = 3}, asked(), std::nullopt, std::nullopt},
        OwnerCase{{"Empty"}, {.cut = 0}, asked(), std::nullopt, std::nullopt}),
    qm::testing::case_name);

}  // namespace
}  // namespace qm
