// Lookups of connections this process holds both ends of, on every platform; those
// of another user's client are in peer_user_other_user_test.cpp.

#include "platform/peer_user.h"

#include "tests/shell/loopback.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace qm {
namespace {

using platform::PeerUser;
using platform::TcpEndpoint;
using testing::Family;
using testing::OwnedSocket;

TcpEndpoint end_of(const OwnedSocket& socket, platform::End end)
{
    TcpEndpoint endpoint;
    platform::address_of(socket.get(), end, endpoint.address, endpoint.port);
    return endpoint;
}

// One lookup in the system's table of connections. Each case opens a real
// connection on the loopback address and asks about it, or about a changed copy.
// Gone: the client has closed its socket by the time of the lookup, as a page that
// gave up waiting.
enum class Client { Open, Gone };

struct LookupCase : qm::testing::Named {
    Family family;
    Client client;
    // Turns the connection's true ends into the ones asked about.
    void (*alter)(TcpEndpoint& client, TcpEndpoint& server);
    PeerUser expected;
};

void as_they_are(TcpEndpoint&, TcpEndpoint&) {}
void unknown_client_port(TcpEndpoint& client, TcpEndpoint&)
{
    client.port = client.port == 65535 ? 1 : client.port + 1;
}
void swapped_ends(TcpEndpoint& client, TcpEndpoint& server)
{
    std::swap(client, server);
}
void port_out_of_range(TcpEndpoint& client, TcpEndpoint&)
{
    client.port = 70000;
}
void not_an_address(TcpEndpoint& client, TcpEndpoint&)
{
    client.address = "localhost";
}
void families_differ(TcpEndpoint& client, TcpEndpoint&)
{
    client.address = "::1";
}

class PeerUserLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PeerUserLookup, TellsWhoseTheClientSocketIs)
{
    const LookupCase& c = GetParam();
    const auto listening = testing::listen_on_loopback(c.family, 0);
    if (!listening) {
        GTEST_SKIP() << "no loopback address of this family here";
    }
    const OwnedSocket listener(listening->socket);
    const auto connected = testing::connect_to_loopback(c.family, listening->port);
    ASSERT_TRUE(connected);
    OwnedSocket own_client(*connected);
    ASSERT_TRUE(platform::wait_until(listener.get(), platform::Readiness::Readable, std::chrono::seconds(10)));
    const platform::Accepted accepted = platform::accept_connection(listener.get());
    ASSERT_EQ(accepted.outcome, platform::AcceptOutcome::Connection);
    const OwnedSocket server_end(accepted.socket);

    TcpEndpoint client = end_of(server_end, platform::End::Peer);
    TcpEndpoint server = end_of(server_end, platform::End::Own);
    if (c.client == Client::Gone) {
        own_client = OwnedSocket();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    c.alter(client, server);
    EXPECT_EQ(platform::peer_user(client, server), c.expected) << client.address << ":" << client.port << " to "
                                                              << server.address << ":" << server.port;
}

const LookupCase lookup_cases[] = {
    {{"ipv4_our_user"}, Family::V4, Client::Open, as_they_are, PeerUser::Same},
    {{"ipv6_our_user"}, Family::V6, Client::Open, as_they_are, PeerUser::Same},
    // Both ends are ours here; the lookup must still find the row the other way round.
    {{"swapped_ends"}, Family::V4, Client::Open, swapped_ends, PeerUser::Same},
    {{"unknown_client_port"}, Family::V4, Client::Open, unknown_client_port, PeerUser::NotFound},
    {{"unknown_client_port_ipv6"}, Family::V6, Client::Open, unknown_client_port, PeerUser::NotFound},
    {{"port_out_of_range"}, Family::V4, Client::Open, port_out_of_range, PeerUser::NotFound},
    {{"not_an_address"}, Family::V4, Client::Open, not_an_address, PeerUser::NotFound},
    {{"families_differ"}, Family::V4, Client::Open, families_differ, PeerUser::NotFound},
    {{"client_closed_its_socket"}, Family::V4, Client::Gone, as_they_are, PeerUser::NotFound},
    {{"client_closed_its_socket_ipv6"}, Family::V6, Client::Gone, as_they_are, PeerUser::NotFound},
};

INSTANTIATE_TEST_SUITE_P(Cases, PeerUserLookup, ::testing::ValuesIn(lookup_cases), qm::testing::case_name);

}  // namespace
}  // namespace qm
