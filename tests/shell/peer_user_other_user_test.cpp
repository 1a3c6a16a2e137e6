// Connections of another user's client (a child process that becomes nobody), which
// only root can make; Linux only (fork, setuid).

#include "platform/peer_user.h"

#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace qm {
namespace {

using platform::PeerUser;
using platform::TcpEndpoint;

constexpr uid_t nobody = 65534;

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

TcpEndpoint endpoint_of(const sockaddr_storage& address)
{
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
        return {text.data(), ntohs(v4.sin_port)};
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    return {text.data(), ntohs(v6.sin6_port)};
}

sockaddr_storage loopback(int family, int port)
{
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(static_cast<uint16_t>(port));
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
    }
    return address;
}

socklen_t length_of(int family)
{
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// A listening socket on the loopback address of `family` and a free port; nullopt
// where that family has no loopback address.
std::optional<Socket> listen_on_loopback(int family)
{
    Socket sock(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopback(family, 0);
    if (sock.get() < 0 || ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), length_of(family)) != 0 ||
        ::listen(sock.get(), 8) != 0) {
        return std::nullopt;
    }
    return sock;
}

TcpEndpoint local_end(int sock)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    return endpoint_of(address);
}

// Exit statuses of a client that runs as another user.
constexpr int client_done = 0;
constexpr int client_cannot_change_user = 2;
constexpr int client_cannot_connect = 3;

// A client in a child process that becomes `nobody` before it connects to the
// loopback address of `family` at `port`, sends `request`, and passes back what it
// reads until the server closes the connection. The child only makes system calls,
// since the test runs threads.
class ForeignClient {
public:
    ForeignClient(int family, int port, const std::string& request)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2");
        }
        const auto address = loopback(family, port);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 ||
                ::geteuid() != nobody) {
                ::_exit(client_cannot_change_user);
            }
            const int sock = ::socket(family, SOCK_STREAM, 0);
            if (sock < 0 || ::connect(sock, reinterpret_cast<const sockaddr*>(&address), length_of(family)) != 0) {
                ::_exit(client_cannot_connect);
            }
            ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
            const timeval wait{10, 0};
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[4096];
            for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) {
                ::write(ends[1], buffer, static_cast<size_t>(n));
            }
            ::_exit(client_done);
        }
        ::close(ends[1]);
        answer_fd_ = Socket(ends[0]);
    }

    ~ForeignClient()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }

    // Waits for the child: what it read, or its exit status when it could not connect
    // as `nobody`.
    std::pair<int, std::string> finish()
    {
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::read(answer_fd_.get(), buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return {*status_, answer};
    }

private:
    pid_t pid_ = -1;
    Socket answer_fd_;
    std::optional<int> status_;
};

bool can_change_user()
{
    return ::geteuid() == 0;
}

const char* const cannot_change_user = "only root can run a client as another user (nobody, uid 65534)";

// One lookup of a connection from a client of nobody's, asked about as it is or as a
// changed copy.
struct LookupCase : qm::testing::Named {
    int family;
    // Turns the connection's true ends into the ones asked about.
    void (*alter)(TcpEndpoint& client, TcpEndpoint& server);
    PeerUser expected;
};

void as_they_are(TcpEndpoint&, TcpEndpoint&) {}
void swapped_ends(TcpEndpoint& client, TcpEndpoint& server)
{
    std::swap(client, server);
}
void as_ipv4_mapped(TcpEndpoint& client, TcpEndpoint& server)
{
    client.address = "::ffff:" + client.address;
    server.address = "::ffff:" + server.address;
}

class PeerUserLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PeerUserLookup, TellsWhoseTheClientSocketIs)
{
    const LookupCase& c = GetParam();
    if (!can_change_user()) {
        GTEST_SKIP() << cannot_change_user;
    }
    auto listener = listen_on_loopback(c.family);
    if (!listener) {
        GTEST_SKIP() << "no loopback address of this family here";
    }
    const TcpEndpoint listening = local_end(listener->get());

    ForeignClient foreign(c.family, listening.port, "");
    pollfd waiting{listener->get(), POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) {
        const int status = foreign.finish().first;
        if (status == client_cannot_change_user) {
            GTEST_SKIP() << "the client could not become uid " << nobody;
        }
        FAIL() << "the client did not connect (status " << status << ")";
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    Socket accepted(::accept4(listener->get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    ASSERT_GE(accepted.get(), 0);

    TcpEndpoint client = endpoint_of(peer);
    TcpEndpoint server = local_end(accepted.get());
    c.alter(client, server);
    EXPECT_EQ(platform::peer_user(client, server), c.expected) << client.address << ":" << client.port << " to "
                                                              << server.address << ":" << server.port;
}

const LookupCase lookup_cases[] = {
    {{"ipv4_nobody"}, AF_INET, as_they_are, PeerUser::Other},
    {{"ipv6_nobody"}, AF_INET6, as_they_are, PeerUser::Other},
    // The server's own end is ours: the lookup must not read the connection backwards.
    {{"server_end_of_nobody_s_connection"}, AF_INET, swapped_ends, PeerUser::Same},
    {{"ipv4_mapped_nobody"}, AF_INET, as_ipv4_mapped, PeerUser::Other},
};

INSTANTIATE_TEST_SUITE_P(Cases, PeerUserLookup, ::testing::ValuesIn(lookup_cases), qm::testing::case_name);

// The real server: another user's connection is refused before any of its requests
// reaches a handler, written once to the error stream, and the program's own user
// goes on being answered.
class OtherUsersConnections : public qm::testing::ServerTest {};

std::string heartbeats(int port, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "GET /heartbeat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    }
    return text;
}

TEST_F(OtherUsersConnections, AreRefusedWhileOurUserIsAnswered)
{
    if (!can_change_user()) {
        GTEST_SKIP() << cannot_change_user;
    }
    start_server();
    const int port = server->port();
    program().heartbeat.last_heartbeat.store(0);

    ::testing::internal::CaptureStderr();
    std::array<std::pair<int, std::string>, 2> refused;
    for (auto& outcome : refused) {
        // Two requests in one write: neither may get through on the refused connection.
        outcome = ForeignClient(AF_INET, port, heartbeats(port, 2)).finish();
    }
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (refused[0].first == client_cannot_change_user) {
        GTEST_SKIP() << "the client could not become uid " << nobody;
    }

    for (const auto& [status, answer] : refused) {
        EXPECT_EQ(status, client_done);
        EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 403 ")) << answer;
        EXPECT_EQ(answer.find("200"), std::string::npos) << answer;
    }
    EXPECT_EQ(program().heartbeat.last_heartbeat.load(), 0) << "a refused request reached its handler";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("another user"), std::string::npos) << logged;

    const auto answer = client().Get("/heartbeat");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "OK");
    EXPECT_NE(program().heartbeat.last_heartbeat.load(), 0);
}

}  // namespace
}  // namespace qm
