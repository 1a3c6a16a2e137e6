// The system's own table of TCP connections, read as the peer check reads it. Under
// Wine the call and the table's shape are checked; which process owns a row only a
// real Windows says.

#include "platform/tcp_table_win.h"

#include "tests/shell/loopback.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <optional>
#include <ostream>
#include <string>

namespace qm::testing {

// Makes a real loopback connection within this process, reads the system's TCP table while both
// ends are open, and looks up the owner of the client's row. The addresses and ports come from the
// client socket and are turned into the binary form that the table lookup compares. The test runs
// once per address family. This printer stands in the namespace qm::testing so that GoogleTest
// finds it by argument-dependent lookup and names the family in its messages.
void PrintTo(Family family, std::ostream* out)
{
    *out << (family == Family::V4 ? "IPv4" : "IPv6");
}

}  // namespace qm::testing

namespace qm {
namespace {

using platform::TcpFamily;
using qm::testing::Family;
using qm::testing::OwnedSocket;

bool under_wine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not, so its presence tells the
    // two apart.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::array<std::uint8_t, 16> address_bytes(const std::string& text, TcpFamily family)
{
    std::array<std::uint8_t, 16> bytes{};
    // inet_pton returns 1 on success and writes 4 bytes for IPv4 or 16 for IPv6; the zeros set
    // above fill the rest.
    EXPECT_EQ(::inet_pton(family == TcpFamily::V4 ? AF_INET : AF_INET6, text.c_str(), bytes.data()), 1) << text;
    return bytes;
}

class SystemTcpTableOnWindows : public ::testing::TestWithParam<Family> {};

TEST_P(SystemTcpTableOnWindows, IsWholeAndNamesThisProcessAsTheClientsOwner)
{
    const Family family = GetParam();
    const TcpFamily table_family = family == Family::V4 ? TcpFamily::V4 : TcpFamily::V6;
    // Port 0 lets the system choose a free port, which the client then takes from the result.
    const auto listening = qm::testing::listen_on_loopback(family, 0);
    if (!listening) {
        GTEST_SKIP() << "no loopback address of this family";
    }
    const OwnedSocket listener(listening->socket);
    const auto connected = qm::testing::connect_to_loopback(family, listening->port);
    ASSERT_TRUE(connected);
    const OwnedSocket client(*connected);
    // The system completes the connection in the listener's queue, so one thread can connect first
    // and accept afterwards.
    const auto accepted = platform::accept_connection(listener.get());
    ASSERT_EQ(accepted.outcome, platform::AcceptOutcome::Connection);
    const OwnedSocket server(accepted.socket);

    std::string client_address;
    std::string server_address;
    int client_port = 0;
    int server_port = 0;
    // Both ends are asked of the client's socket, so its own address becomes the local side. The
    // server's row holds the same pair the other way round.
    platform::address_of(client.get(), platform::End::Own, client_address, client_port);
    platform::address_of(client.get(), platform::End::Peer, server_address, server_port);
    const platform::TcpConnection connection{table_family, address_bytes(client_address, table_family),
                                             address_bytes(server_address, table_family),
                                             static_cast<std::uint16_t>(client_port),
                                             static_cast<std::uint16_t>(server_port)};

    // Read once, so that the row count and the owner come from the same snapshot.
    const auto table = platform::system_tcp_table(table_family);
    const auto rows = platform::tcp_table_rows(table, table_family);
    ASSERT_TRUE(rows) << "the table's count does not fit its " << table.size() << " bytes";
    // A lower bound, since connections of other programs may be in the table too.
    EXPECT_GE(*rows, 2u) << "both ends of the connection are rows";
    const auto owner = platform::tcp_table_owner(table, connection);
    if (under_wine()) {
        // Wine's table is Linux's, with owners it finds or not (0); the program does not
        // use them there (peer_user_win.cpp), so they are only reported.
        RecordProperty("owner", owner ? std::to_string(*owner) : "none");
    } else {
        // Compared as an optional, so a missing owner fails here instead of being dereferenced.
        EXPECT_EQ(owner, std::optional<std::uint32_t>(::GetCurrentProcessId()));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SystemTcpTableOnWindows, ::testing::Values(Family::V4, Family::V6),
                         [](const auto& info) { return std::string(info.param == Family::V4 ? "V4" : "V6"); });

}  // namespace
}  // namespace qm
