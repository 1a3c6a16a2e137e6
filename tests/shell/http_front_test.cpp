/*
 * Sends requests through httplib clients to a test server built on small route tables, and checks
 * which of them reach a handler, what comes back and that the server goes on afterwards. Several
 * handlers add to a shared counter, which tells a refusal from an answer by the handler. Those
 * behind /wait and /open share a gate instead, to show that connections are served side by side.
 * Query parsing is checked directly, without a server.
 */
#include "shell/http_front.h"

#include "shell/request_reading.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace qm {
namespace {

using qm::testing::TestServer;

// Handlers of a route table made for these tests; `calls` tells whether a refused
// request reached its handler.
std::atomic<int> calls{0};

http::Response answer(const http::Request& request)
{
    ++calls;
    // Lists z first and takes a single q, so that the JSON test can see the order of members and
    // which of two repeated parameters is used.
    return http::Response::json(Json{{"z", 1}, {"a", request.param("q")}, {"body", request.json}});
}

http::Response ten_bytes(const http::Request&)
{
    ++calls;
    return http::Response::text(200, "0123456789");
}

http::Response fail(const http::Request&)
{
    // Counted before the throw, so the case with status 500 still shows that the handler was
    // reached.
    ++calls;
    throw std::runtime_error("broken on purpose");
}

std::mutex gate_mutex;
std::condition_variable gate_changed;
// Guarded by gate_mutex. Nothing in these tests shuts the gate again, so another test that needs a
// waiting handler must first set this to false.
bool gate_open = false;

http::Response wait_at_gate(const http::Request&)
{
    std::unique_lock lock(gate_mutex);
    // Returns at once if the gate is already open. The limit of ten seconds turns a server that
    // cannot take the opening request into a wrong body instead of a hanging test.
    bool opened = gate_changed.wait_for(lock, std::chrono::seconds(10), [] { return gate_open; });
    return http::Response::text(200, opened ? "passed" : "timed out");
}

http::Response open_gate(const http::Request&)
{
    {
        // The flag changes under the mutex, or a waiter that has just found it false and is about
        // to sleep could miss the notification.
        std::lock_guard lock(gate_mutex);
        gate_open = true;
    }
    gate_changed.notify_all();
    return http::Response::text(200, "opened");
}

// The effect decides about HEAD: /read answers it with 200, /act refuses it with 405. Only /files/
// matches longer paths, so /readx gets 404.
const std::vector<http::Route> test_routes{
    {"/files/", http::Method::Get, answer, http::Effect::ReadOnly, http::Callers::AnySite, http::PathMatch::Prefix},
    {"/read", http::Method::Get, answer, http::Effect::ReadOnly},
    {"/act", http::Method::Get, answer, http::Effect::Acts},
    {"/change", http::Method::Post, answer},
    {"/ten", http::Method::Get, ten_bytes, http::Effect::ReadOnly},
    {"/fail", http::Method::Get, fail},
    {"/wait", http::Method::Get, wait_at_gate},
    {"/open", http::Method::Get, open_gate},
};

struct RouteCase {
    const char* name;
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::string content_type;
    int status;
    bool reaches_handler;
};

std::ostream& operator<<(std::ostream& out, const RouteCase& c)
{
    return out << c.name;
}

class RouteConventions : public ::testing::TestWithParam<RouteCase> {
protected:
    HeartbeatState counts;
    // Takes counts in its constructor, so it has to be declared after it.
    TestServer server{counts, test_routes};
};

// "{port}" in a header value stands for the test server's port.
httplib::Headers with_port(httplib::Headers headers, int port)
{
    // The port is known only once the server is bound, so the table cannot hold it. With port
    // 5123, localhost:{port} becomes localhost:5123.
    for (auto& [name, value] : headers) {
        auto at = value.find("{port}");
        if (at != std::string::npos) {
            value.replace(at, 6, std::to_string(port));
        }
    }
    return headers;
}

TEST_P(RouteConventions, AnswersAndGuards)
{
    const auto& c = GetParam();
    auto client = server.client();
    const auto headers = with_port(c.headers, server.port());
    // The counter is shared by all cases and never reset, so only the difference means anything.
    const int before = calls;
    // Starts as an error, so a case whose method has no branch below fails at the assertion.
    httplib::Result result{nullptr, httplib::Error::Unknown};
    if (c.method == "GET") {
        result = client.Get(c.path, headers);
    } else if (c.method == "HEAD") {
        result = client.Head(c.path, headers);
    } else if (c.method == "POST") {
        result = client.Post(c.path, headers, c.body, c.content_type);
    } else if (c.method == "PUT") {
        result = client.Put(c.path, headers, c.body, c.content_type);
    }
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << result->body;
    EXPECT_EQ(calls - before, c.reaches_handler ? 1 : 0);
    if (c.method == "HEAD") {
        EXPECT_TRUE(result->body.empty());
    }
}

const std::string json_type = "application/json";

INSTANTIATE_TEST_SUITE_P(
    Requests, RouteConventions,
    ::testing::Values(
        RouteCase{"get", "GET", "/read", {}, "", "", 200, true},
        RouteCase{"unknown path", "GET", "/nothing", {}, "", "", 404, false},
        RouteCase{"route name with a suffix", "GET", "/readx", {}, "", "", 404, false},
        RouteCase{"post to a get route", "POST", "/read", {}, "{}", json_type, 405, false},
        RouteCase{"get to a post route", "GET", "/change", {}, "", "", 405, false},
        RouteCase{"put", "PUT", "/change", {}, "{}", json_type, 405, false},
        RouteCase{"head of a read-only route", "HEAD", "/read", {}, "", "", 200, true},
        RouteCase{"head of a route that acts", "HEAD", "/act", {}, "", "", 405, false},
        RouteCase{"prefix route", "GET", "/files/a/b.txt", {}, "", "", 200, true},
        RouteCase{"handler failure", "GET", "/fail", {}, "", "", 500, true},
        RouteCase{"json body", "POST", "/change", {}, R"({"path": "א"})", json_type, 200, true},
        RouteCase{"json with parameters", "POST", "/change", {}, "[]", "Application/JSON; charset=utf-8", 200, true},
        RouteCase{"text body", "POST", "/change", {}, R"({"path": "a"})", "text/plain", 415, false},
        RouteCase{"form body", "POST", "/change", {}, "path=a", "application/x-www-form-urlencoded", 415, false},
        RouteCase{"invalid json", "POST", "/change", {}, "{path: a}", json_type, 400, false},
        RouteCase{"empty body", "POST", "/change", {}, "", json_type, 400, false},
        RouteCase{"other host", "GET", "/read", {{"Host", "evil.example:{port}"}}, "", "", 403, false},
        RouteCase{"other port", "GET", "/read", {{"Host", "127.0.0.1:1"}}, "", "", 403, false},
        RouteCase{"localhost", "GET", "/read", {{"Host", "localhost:{port}"}}, "", "", 200, true},
        RouteCase{"other host for a resource", "GET", "/files/x", {{"Host", "evil.example:{port}"}}, "", "", 403,
                  false},
        RouteCase{"cross-site fetch", "GET", "/act", {{"Sec-Fetch-Site", "cross-site"}}, "", "", 403, false},
        RouteCase{"same-site fetch", "GET", "/act", {{"Sec-Fetch-Site", "same-site"}}, "", "", 403, false},
        RouteCase{"same-origin fetch", "GET", "/act", {{"Sec-Fetch-Site", "same-origin"}}, "", "", 200, true},
        RouteCase{"typed address", "GET", "/act", {{"Sec-Fetch-Site", "none"}}, "", "", 200, true},
        RouteCase{"foreign origin", "POST", "/change", {{"Origin", "http://evil.example"}}, "{}", json_type, 403,
                  false},
        RouteCase{"null origin", "POST", "/change", {{"Origin", "null"}}, "{}", json_type, 403, false},
        RouteCase{"own origin", "POST", "/change", {{"Origin", "http://127.0.0.1:{port}"}}, "{}", json_type, 200,
                  true},
        RouteCase{"own origin by name", "POST", "/change", {{"Origin", "http://localhost:{port}"}}, "{}", json_type,
                  200, true},
        RouteCase{"cross-site resource", "GET", "/files/x", {{"Sec-Fetch-Site", "cross-site"}}, "", "", 200,
                  true}),
    qm::testing::CaseName());

TEST(HttpFront, JsonAnswerIsTheAnswerTextForm)
{
    HeartbeatState counts;
    TestServer server(counts, test_routes);
    auto client = server.client();
    client.set_url_encode(false);  // the query goes out exactly as written here
    auto result = client.Get("/read?q=%D7%90+b&q=second");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    // The first q wins: %D7%90 is one Hebrew letter in UTF-8, sent back as an escape, and the plus
    // becomes a blank. A GET has no body, hence the null.
    EXPECT_EQ(result->body, "{\"a\":\"\\u05d0 b\",\"body\":null,\"z\":1}\n");
}

// Range answers are the handlers' work: one that ignores the Range header goes out
// whole, not cut again by the library.
TEST(HttpFront, LeavesRangesToTheHandlers)
{
    HeartbeatState counts;
    TestServer server(counts, test_routes);
    // Both ends of a range count, so an answer cut by the library would be 23.
    auto result = server.client().Get("/ten", {{"Range", "bytes=2-3"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "0123456789");
    EXPECT_FALSE(result->has_header("Content-Range"));
}

struct QueryCase : qm::testing::Named {
    std::string target;
    http::Fields params;
};

class QueryParameters : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryParameters, AreReadFromTheTarget)
{
    EXPECT_EQ(query_parameters(GetParam().target), GetParam().params);
}

// The query is split before it is decoded: a%3Db=c%26d is one pair, the name a=b with the value
// c&d. In a&&=v&k= the gap between the two & adds nothing, while =v keeps its empty name, and a
// and k= get empty values.
INSTANTIATE_TEST_SUITE_P(
    Targets, QueryParameters,
    ::testing::Values(
        QueryCase{{"no query"}, "/read", {}},
        QueryCase{{"empty query"}, "/read?", {}},
        QueryCase{{"in the order sent, repeats kept"}, "/read?b=1&a=2&b=3", {{"b", "1"}, {"a", "2"}, {"b", "3"}}},
        QueryCase{{"decoded, plus as a blank"}, "/read?q=%D7%90+b", {{"q", "\xD7\x90 b"}}},
        QueryCase{{"split before decoding"}, "/read?a%3Db=c%26d", {{"a=b", "c&d"}}},
        QueryCase{{"empty pairs skipped, empty names and values kept"}, "/read?a&&=v&k=", {{"a", ""}, {"", "v"}, {"k", ""}}},
        QueryCase{{"fragment left out"}, "/read?a=1#b=2", {{"a", "1"}}},
        QueryCase{{"a question mark in a value"}, "/read?a=?b", {{"a", "?b"}}}),
    qm::testing::case_name);

TEST(HttpFront, GoesOnAfterAHandlerFailure)
{
    HeartbeatState counts;
    TestServer server(counts, test_routes);
    auto client = server.client();
    ::testing::internal::CaptureStderr();
    auto failed = client.Get("/fail");
    // Taken before the first ASSERT, which on failure would leave the test with the capture still
    // on.
    const std::string error_output = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_NE(error_output.find("broken on purpose"), std::string::npos) << error_output;
    EXPECT_NE(error_output.find("/fail"), std::string::npos) << error_output;
    auto next = client.Get("/read");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

// A handler that waits must not hold up requests on other connections.
TEST(HttpFront, ServesConnectionsConcurrently)
{
    HeartbeatState counts;
    TestServer server(counts, test_routes);
    auto waiting = std::async(std::launch::async, [&] {
        auto client = server.client();
        auto result = client.Get("/wait");
        return result ? result->body : std::string("no answer");
    });
    // Gives /wait time to reach its handler; if /open came first, the gate would be open already
    // and nothing would have waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto client = server.client();
    // If connections were served one after another, this request would be held until the ten
    // seconds ran out, and the waiter would report timed out.
    auto opened = client.Get("/open");
    ASSERT_TRUE(opened);
    EXPECT_EQ(waiting.get(), "passed");
}

TEST(HttpFront, KeepsConnectionsAlive)
{
    HeartbeatState counts;
    TestServer server(counts, test_routes);
    auto client = server.client();
    client.set_keep_alive(true);
    for (int i = 0; i < 20; ++i) {
        auto result = client.Get("/read");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
    }
}

TEST(HttpFront, RefusesAPortThatIsTaken)
{
    HeartbeatState counts;
    TestServer first(counts, test_routes);
    HttpFront second(counts, test_routes);
    // The first server holds the port until the test ends; bind has to report that with false and
    // not share the port.
    EXPECT_FALSE(second.bind("127.0.0.1", first.port()));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

http::Response slow(const http::Request&)
{
    // The pause makes the callers overlap, so that their connections pile up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return http::Response::text(200, "done");
}

const std::vector<http::Route> slow_routes{{"/slow", http::Method::Get, slow}};

// More callers at once than a small listen queue holds: every one is answered.
TEST(HttpFront, AnswersManySimultaneousCallers)
{
    HeartbeatState counts;
    TestServer server(counts, slow_routes);
    constexpr int callers = 64;
    std::vector<std::future<int>> answers;
    for (int i = 0; i < callers; ++i) {
        // The async policy starts a thread for each caller; the default one may put a call off
        // until get and so run them in turn. The futures are declared after server, so they are
        // destroyed, and waited for, before it goes.
        answers.push_back(std::async(std::launch::async, [&] {
            auto client = server.client();
            auto result = client.Get("/slow");
            // Negative, so that a failed connection shows its httplib error number and cannot be
            // taken for a status.
            return result ? result->status : -static_cast<int>(result.error());
        }));
    }
    for (auto& answer : answers) {
        EXPECT_EQ(answer.get(), 200);
    }
}

}  // namespace
}  // namespace qm
