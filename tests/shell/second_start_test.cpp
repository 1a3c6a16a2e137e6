// A second start's question to whoever holds the page's address: Quillmere's own
// answer, and the strangers that must not pass for it.

#include "shell/second_start.h"

#include "platform/socket_io.h"
#include "tests/shell/loopback.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;

// Short, so that the cases that run into the deadline end soon; the real program's
// own answer comes well within it even on a loaded machine.
const QuestionLimits quick{.time = 2'000ms, .body_bytes = 1024};

class WhoamiRoute : public testing::ServerTest {};

TEST_F(WhoamiRoute, SaysItIsQuillmereToAQuestionButNotToAnotherSitesPage)
{
    auto answer = client().Get("/whoami");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(who_listens("127.0.0.1", server->port(), quick), Listener::Quillmere);
    auto from_elsewhere = client().Get("/whoami", {{"Sec-Fetch-Site", "cross-site"}});
    ASSERT_TRUE(from_elsewhere);
    EXPECT_EQ(from_elsewhere->status, 403);
}

// What a stranger does once it has sent its answer: closes the connection, holds it
// open in silence, or sends one more header line every so often, so that no single
// wait of the asker's runs out; until the test ends.
enum class After { Close, Hold, Drip };

// Another program on the address: it takes one connection, reads the request's head,
// and answers `answer`.
struct Stranger : qm::testing::Named {
    std::string answer;
    After after = After::Close;
};

class StrangerPeer {
public:
    explicit StrangerPeer(const Stranger& stranger)
        : listening_(platform::listen_on("127.0.0.1", 0)), thread_([this, stranger] { serve(stranger); })
    {
    }
    ~StrangerPeer()
    {
        done_ = true;
        // Wakes an accept that no question reached.
        if (!accepted_) {
            const auto wake = qm::testing::connect_to_loopback(qm::testing::Family::V4, listening_.port);
            if (wake) {
                platform::close_socket(*wake);
            }
        }
        thread_.join();
        platform::close_socket(listening_.socket);
    }
    int port() const { return listening_.port; }

private:
    void serve(const Stranger& stranger)
    {
        const auto accepted = platform::accept_connection(listening_.socket);
        accepted_ = true;
        if (accepted.outcome != platform::AcceptOutcome::Connection) {
            return;
        }
        const qm::testing::OwnedSocket socket(accepted.socket);
        std::string head;
        char piece[1024];
        while (!done_ && head.find("\r\n\r\n") == std::string::npos &&
               platform::wait_until(socket.get(), platform::Readiness::Readable, 100ms)) {
            const auto got = platform::receive_now(socket.get(), piece, sizeof piece);
            if (got == 0) {
                return;
            }
            if (got > 0) {
                head.append(piece, static_cast<size_t>(got));
            }
        }
        send_all(socket.get(), stranger.answer);
        while (stranger.after != After::Close && !done_) {
            if (stranger.after == After::Drip) {
                send_all(socket.get(), "X-Drip: 1\r\n");
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    void send_all(platform::SocketHandle socket, const std::string& text)
    {
        for (size_t sent = 0; sent < text.size() && !done_;) {
            const auto now = platform::send_now(socket, text.data() + sent, text.size() - sent);
            if (now < 0) {
                return;
            }
            sent += static_cast<size_t>(now);
            if (now == 0) {
                static_cast<void>(platform::wait_until(socket, platform::Readiness::Writable, 100ms));
            }
        }
    }

    platform::Listening listening_;
    std::atomic<bool> done_{false};
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

std::string answer_of(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class StrangerOnTheAddress : public ::testing::TestWithParam<Stranger> {};

TEST_P(StrangerOnTheAddress, IsNotTakenForQuillmere)
{
    const StrangerPeer peer(GetParam());
    EXPECT_EQ(who_listens("127.0.0.1", peer.port(), quick), Listener::Other);
}

const std::string own_answer = R"({"program": "Quillmere"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, StrangerOnTheAddress,
    ::testing::Values(Stranger{{"SaysNothing"}, "", After::Hold},
                      Stranger{{"ClosesAtOnce"}, ""},
                      Stranger{{"NotHttp"}, "SSH-2.0-OpenSSH_9.2\r\n"},
                      Stranger{{"NoSuchRoute"}, answer_of("404 Not Found", own_answer)},
                      Stranger{{"AnotherProgramsName"}, answer_of("200 OK", R"({"program": "Other"})")},
                      Stranger{{"NoName"}, answer_of("200 OK", R"({"status": "ok"})")},
                      Stranger{{"NotJson"}, answer_of("200 OK", "Quillmere")},
                      Stranger{{"NameInAList"}, answer_of("200 OK", R"(["program", "Quillmere"])")},
                      Stranger{{"OurAnswerWithTooMuchAfterIt"},
                               answer_of("200 OK", R"({"program": "Quillmere", "more": ")" +
                                                       std::string(2000, 'x') + "\"}")},
                      Stranger{{"ShorterThanItSays"},
                               "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + own_answer},
                      Stranger{{"ShorterThanItSaysAndHeld"},
                               "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + own_answer, After::Hold},
                      Stranger{{"HeadThatNeverEnds"}, "HTTP/1.1 200 OK\r\n", After::Drip}),
    qm::testing::case_name);

TEST(StrangerOnTheAddress, WithQuillmeresOwnWordsIsTakenForIt)
{
    // The fixture's canned answer, as the cases above vary it, so that they fail for
    // what they vary rather than for the fixture.
    const StrangerPeer peer(Stranger{{"Quillmere"}, answer_of("200 OK", own_answer)});
    EXPECT_EQ(who_listens("127.0.0.1", peer.port(), quick), Listener::Quillmere);
}

TEST(NothingOnTheAddress, IsNotQuillmere)
{
    // A port just freed: nothing listens there.
    int port = 0;
    {
        const auto free = platform::listen_on("127.0.0.1", 0);
        port = free.port;
        platform::close_socket(free.socket);
    }
    EXPECT_EQ(who_listens("127.0.0.1", port, quick), Listener::Other);
}

}  // namespace
}  // namespace qm
