// Every way a request can arrive, through a real loopback server with small limits:
// bodies in every framing and encoding, heads of every size, NUL bytes, requests
// sent one after another in one write, slow and silent peers, and more connections
// than the server takes. After each, the server still answers a heartbeat.

#include "shell/http_front.h"

#include "tests/shell/raw_client.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;
using qm::testing::heartbeat_status;
using qm::testing::raw_request;
using qm::testing::RawConnection;

std::atomic<int> handled{0};

http::Response beat(const http::Request&)
{
    ++handled;
    return http::Response::text(200, "OK");
}

http::Response echo(const http::Request& request)
{
    ++handled;
    return http::Response::json(request.json);
}

std::mutex gate_mutex;
std::condition_variable gate_changed;
bool gate_open = false;

void set_gate(bool open)
{
    {
        std::lock_guard lock(gate_mutex);
        gate_open = open;
    }
    gate_changed.notify_all();
}

// Holds its request for longer than the time a request may take to arrive.
http::Response wait_at_gate(const http::Request&)
{
    std::unique_lock lock(gate_mutex);
    const bool opened = gate_changed.wait_for(lock, 10s, [] { return gate_open; });
    return http::Response::text(200, opened ? "passed" : "timed out");
}

const std::vector<http::Route> routes{
    {"/heartbeat", http::Method::Get, beat, http::Effect::Acts},
    {"/echo", http::Method::Post, echo},
    {"/files/", http::Method::Get, beat, http::Effect::ReadOnly, http::Callers::AnySite, http::PathMatch::Prefix},
    {"/wait", http::Method::Get, wait_at_gate, http::Effect::Acts},
};

FrontLimits small_limits()
{
    FrontLimits limits;
    limits.body_bytes = 64 * 1024;
    limits.line_bytes = 2 * 1024;
    limits.header_count = 20;
    limits.head_bytes = 8 * 1024;
    limits.request_time = 500ms;
    limits.idle_time = 1000ms;
    limits.write_stall = 2000ms;
    limits.connections = 6;
    return limits;
}

// A front of its own, with `limits`, on a free loopback port.
class Served {
public:
    explicit Served(const FrontLimits& limits = small_limits()) : front_(counts_, routes, limits)
    {
        if (!front_.bind("127.0.0.1", 0)) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        thread_ = std::thread([this] { EXPECT_TRUE(front_.run()) << "the loopback server could not listen"; });
        while (!front_.is_running()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~Served()
    {
        set_gate(true);
        front_.stop();
        thread_.join();
    }
    int port() const { return front_.port(); }

private:
    HeartbeatState counts_;
    HttpFront front_;
    std::thread thread_;
};

std::string gzip(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// `body` in chunks of `size` bytes, with the closing chunk.
std::string chunked(const std::string& body, size_t size)
{
    std::string out;
    for (size_t at = 0; at < body.size(); at += size) {
        const std::string piece = body.substr(at, size);
        char length[32];
        std::snprintf(length, sizeof(length), "%zx\r\n", piece.size());
        out += length + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A JSON document of about `bytes` bytes.
std::string json_of(size_t bytes)
{
    return "{\"a\":\"" + std::string(bytes, 'x') + "\"}";
}

std::string length_of(const std::string& body)
{
    return std::to_string(body.size());
}

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FramingCase : qm::testing::Named {
    // The whole request for the server on `port`.
    std::function<std::string(int port)> request;
    int status;
    int reaches_handler;
};

FramingCase post(std::string name, Headers headers, std::string body, int status, int reaches_handler)
{
    return {{std::move(name)},
            [headers = std::move(headers), body = std::move(body)](int port) {
                Headers all{{"Content-Type", "application/json"}};
                all.insert(all.end(), headers.begin(), headers.end());
                return raw_request("POST", "/echo", port, all, body);
            },
            status,
            reaches_handler};
}

FramingCase get(std::string name, std::string target, Headers headers, int status, int reaches_handler)
{
    return {{std::move(name)},
            [target = std::move(target), headers = std::move(headers)](int port) {
                return raw_request("GET", target, port, headers);
            },
            status,
            reaches_handler};
}

// Written as it goes on the wire; each "{host}" stands for the server's Host line.
FramingCase raw(std::string name, std::string text, int status)
{
    return {{std::move(name)},
            [text = std::move(text)](int port) {
                std::string out = text;
                for (size_t at = out.find("{host}"); at != std::string::npos; at = out.find("{host}", at)) {
                    out.replace(at, 6, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n");
                }
                return out;
            },
            status,
            0};
}

const std::string small = R"({"a":1})";
const std::string bomb = gzip(json_of(8 << 20));  // 8 MB of JSON in a few KB

class Framing : public ::testing::TestWithParam<FramingCase> {
protected:
    Served served;
};

TEST_P(Framing, AnswersAndGoesOn)
{
    const auto& c = GetParam();
    const int before = handled;
    {
        RawConnection connection(served.port());
        connection.send(c.request(served.port()));
        const auto answer = connection.answer();
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_EQ(answer->status, c.status) << answer->body;
        EXPECT_EQ(answer->header("x-frame-options"), "SAMEORIGIN");
        EXPECT_EQ(handled - before, c.reaches_handler);
    }
    EXPECT_EQ(heartbeat_status(served.port()), 200);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Framing,
    ::testing::Values(
        post("json body", {{"Content-Length", length_of(small)}}, small, 200, 1),
        post("identity encoding", {{"Content-Length", length_of(small)}, {"Content-Encoding", "identity"}}, small,
             200, 1),
        post("gzip body expanding past the limit", {{"Content-Length", length_of(bomb)}, {"Content-Encoding", "gzip"}},
             bomb, 415, 0),
        post("small gzip body", {{"Content-Length", length_of(gzip(small))}, {"Content-Encoding", "GZIP"}},
             gzip(small), 415, 0),
        post("deflate body", {{"Content-Length", "2"}, {"Content-Encoding", "deflate"}}, "{}", 415, 0),
        post("length past the limit", {{"Content-Length", std::to_string(64 * 1024 + 1)}}, "", 413, 0),
        post("length of a terabyte", {{"Content-Length", "1099511627776"}}, "", 413, 0),
        post("chunked body", {{"Transfer-Encoding", "chunked"}}, chunked(small, 3), 200, 1),
        post("chunked body past the limit", {{"Transfer-Encoding", "chunked"}}, chunked(json_of(100 * 1024), 8192),
             413, 0),
        post("endless chunk size", {{"Transfer-Encoding", "chunked"}}, std::string(300 * 1024, '1'), 400, 0),
        post("unknown transfer coding", {{"Transfer-Encoding", "gzip, chunked"}}, "", 501, 0),
        post("length and chunked", {{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}}, chunked("{}", 2),
             400, 0),
        post("two lengths", {{"Content-Length", "2"}, {"Content-Length", "3"}}, "{}", 400, 0),
        post("length not a number", {{"Content-Length", "2x"}}, "{}", 400, 0),
        post("negative length", {{"Content-Length", "-1"}}, "{}", 400, 0),
        post("no length", {}, small, 411, 0),
        raw("delete without a length", "DELETE /echo HTTP/1.1\r\n{host}\r\n", 411),
        raw("get with a body", "GET /heartbeat HTTP/1.1\r\n{host}Content-Length: 5\r\n\r\nhello", 400),
        get("too many header lines", "/heartbeat", Headers(21, {"X-Many", "1"}), 431, 0),
        get("header line too long", "/heartbeat", {{"X-Long", std::string(3000, 'a')}}, 431, 0),
        get("head too large", "/heartbeat", Headers(8, {"X-Big", std::string(1500, 'a')}), 431, 0),
        get("request line too long", "/files/" + std::string(3000, 'a'), {}, 414, 0),
        get("endless head", "/heartbeat", Headers(100000, {"X-Endless", "some value"}), 431, 0),
        raw("bare line feed", "POST /echo HTTP/1.1\r\n{host}X-A: 1\nContent-Length: 2\r\n\r\n{}", 400),
        raw("raw nul in a header", "GET /heartbeat HTTP/1.1\r\n{host}X-A: a" + std::string(1, '\0') + "b\r\n\r\n",
            400),
        raw("folded header line", "GET /heartbeat HTTP/1.1\r\n{host}X-A: a\r\n b\r\n\r\n", 400),
        raw("line without a colon", "GET /heartbeat HTTP/1.1\r\n{host}no colon here\r\n\r\n", 400),
        raw("space before the colon", "GET /heartbeat HTTP/1.1\r\n{host}Content-Length : 5\r\n\r\nhello", 400),
        raw("two hosts", "GET /heartbeat HTTP/1.1\r\n{host}Host: example.com\r\n\r\n", 400),
        raw("two hosts the same", "GET /heartbeat HTTP/1.1\r\n{host}{host}\r\n", 400),
        raw("an empty host after the host", "GET /heartbeat HTTP/1.1\r\n{host}host:\r\n\r\n", 400),
        raw("an empty host before the host", "GET /heartbeat HTTP/1.1\r\nHOST: \r\n{host}\r\n", 400),
        get("nul in the path", "/files/app_icon.ico%00.txt", {}, 400, 0),
        get("nul in a query parameter", "/files/x?path=/etc/passwd%00.pdf", {}, 400, 0),
        get("nul in a parameter name", "/files/x?a%00b=1", {}, 400, 0),
        get("nul in a header value", "/files/x", {{"X-Name", "a%00b"}}, 400, 0),
        get("path without a nul", "/files/app_icon.ico", {}, 200, 1)),
    qm::testing::case_name);

// Requests sent in one write are each answered, in order, a refused one included.
TEST(Pipelining, AnswersEveryRequestInOrder)
{
    Served served;
    const int port = served.port();
    const auto json = [&](const std::string& body) {
        return raw_request("POST", "/echo", port, {{"Content-Type", "application/json"}, {"Content-Length", length_of(body)}},
                           body);
    };
    const int before = handled;
    RawConnection connection(port);
    ASSERT_TRUE(connection.send(json(R"({"n":1})") + raw_request("GET", "/files/a%00", port) +
                                raw_request("POST", "/echo", port,
                                            {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}},
                                            chunked(R"({"n":2})", 4)) +
                                json(R"({"n":3})")));
    std::vector<std::pair<int, std::string>> answers;
    for (int i = 0; i < 4; ++i) {
        const auto answer = connection.answer();
        ASSERT_TRUE(answer.has_value()) << "answer " << i;
        answers.emplace_back(answer->status, answer->status == 200 ? answer->body : "");
    }
    const std::vector<std::pair<int, std::string>> expected{
        {200, "{\"n\":1}\n"}, {400, ""}, {200, "{\"n\":2}\n"}, {200, "{\"n\":3}\n"}};
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(handled - before, 3);
}

// A request the library cannot parse ends its connection: what follows it in the
// same write is not taken for a request of its own.
TEST(Pipelining, EndsTheConnectionAfterAnUnparsedRequest)
{
    Served served;
    const int before = handled;
    RawConnection connection(served.port());
    connection.send("GET /heartbeat HTTP/7.0\r\nHost: 127.0.0.1:" + std::to_string(served.port()) +
                    "\r\nX-Smuggled: GET /heartbeat HTTP/1.1\r\n\r\n" + raw_request("GET", "/heartbeat", served.port()));
    const auto answer = connection.answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_FALSE(connection.answer(2s).has_value()) << "the rest was read as requests";
    EXPECT_TRUE(connection.ends_within(0ms));
    EXPECT_EQ(handled - before, 0);
}

struct SlowCase : qm::testing::Named {
    std::function<void(RawConnection&, int port)> send;
    int status;  // 0: the connection ends without an answer
};

class SlowPeers : public ::testing::TestWithParam<SlowCase> {};

// A peer gets its request's time once: however it spreads its bytes, it is
// answered or left by the deadline, while others are served meanwhile.
TEST_P(SlowPeers, AreLeftByTheDeadline)
{
    Served served;
    const auto& c = GetParam();
    RawConnection connection(served.port());
    const auto started = std::chrono::steady_clock::now();
    auto sending = std::async(std::launch::async, [&] { c.send(connection, served.port()); });
    EXPECT_EQ(heartbeat_status(served.port(), 400ms), 200);
    sending.wait();
    if (c.status != 0) {
        const auto answer = connection.answer(3s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, c.status);
    }
    EXPECT_TRUE(connection.ends_within(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_EQ(heartbeat_status(served.port()), 200);
}

void trickle(RawConnection& connection, const std::string& text, std::chrono::milliseconds pause)
{
    for (char c : text) {
        if (!connection.send(std::string_view(&c, 1))) {
            return;
        }
        std::this_thread::sleep_for(pause);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SlowPeers,
    ::testing::Values(
        SlowCase{{"half a head"},
                 [](RawConnection& connection, int) { connection.send("GET /heartbeat HTTP/1.1\r\nHo"); },
                 408},
        SlowCase{{"head a byte at a time"},
                 [](RawConnection& connection, int port) {
                     trickle(connection, raw_request("GET", "/heartbeat", port, Headers(10, {"X-A", "1"})), 50ms);
                 },
                 408},
        SlowCase{{"body that stops"},
                 [](RawConnection& connection, int port) {
                     connection.send(raw_request("POST", "/echo", port,
                                                 {{"Content-Type", "application/json"}, {"Content-Length", "20"}},
                                                 "{\"a\":"));
                 },
                 400},
        SlowCase{{"silence after an answer"},
                 [](RawConnection& connection, int port) {
                     connection.send(raw_request("GET", "/heartbeat", port));
                     connection.answer();
                 },
                 0}),
    qm::testing::case_name);

// More peers than the server takes, all silent: each new connection takes the
// place of the one that has waited longest, so the heartbeat gets through. Waiting
// out the silent ones instead, six at a time for half a second each, would take over
// three seconds; the two allowed leave room for the accepting thread's checks of the
// peers queued before it, slow under Wine on a busy machine.
TEST(Connections, SilentPeersNeverKeepTheHeartbeatOut)
{
    Served served;
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<RawConnection>(served.port()));
        silent.back()->send("GET /heartbeat HTTP/1.1\r\n");
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(heartbeat_status(served.port(), 2s), 200) << "heartbeat " << i;
        silent.push_back(std::make_unique<RawConnection>(served.port()));
    }
}

// Handlers may take as long as they need; when every connection is busy in one, a
// new connection is refused at once, and served again once they are done.
TEST(Connections, RefusesWhenEveryOneIsBusy)
{
    set_gate(false);
    Served served;
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 6; ++i) {
        busy.push_back(std::make_unique<RawConnection>(served.port()));
        ASSERT_TRUE(busy.back()->send(raw_request("GET", "/wait", served.port())));
    }
    std::this_thread::sleep_for(800ms);  // longer than a request may take to arrive
    RawConnection refused(served.port());
    refused.send(raw_request("GET", "/heartbeat", served.port()));
    const auto answer = refused.answer(1s);
    if (answer) {
        EXPECT_EQ(answer->status, 503);
    }
    EXPECT_TRUE(refused.ends_within(1s));
    set_gate(true);
    for (auto& connection : busy) {
        const auto passed = connection->answer();
        ASSERT_TRUE(passed.has_value());
        EXPECT_EQ(passed->body, "passed");
    }
    EXPECT_EQ(heartbeat_status(served.port()), 200);
}

}  // namespace
}  // namespace qm
