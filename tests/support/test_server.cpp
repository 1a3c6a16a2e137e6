/*
 * Runs the program's HTTP routes inside the test process, so that a test can talk to them over a
 * real loopback connection. TestServer binds its port in the constructor, serves from a thread of
 * its own, and returns only once that thread is running. ServerTest builds on it lazily: the first
 * client() starts the server, which makes the Program from the current `where`. The request
 * helpers go through client(), so a test that changes the program must do so before its first
 * request.
 */
#include "tests/support/test_server.h"


#include <chrono>

namespace qm::testing {

TestServer::TestServer(Program& program) : TestServer(program.heartbeat, route_table(program)) {}

TestServer::TestServer(HeartbeatState& counts, std::vector<http::Route> routes)
    : routes_(std::move(routes)), front_(counts, routes_)
{
    if (!front_.bind("127.0.0.1", 0)) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    // The thread reports a failed run() through run_failed_, which is atomic because the
    // constructor polls it from its own thread.
    thread_ = std::thread([this] {
        if (!front_.run()) {
            run_failed_ = true;
        }
    });
    // stop() only reaches a server that has begun to run.
    while (!front_.is_running() && !run_failed_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A constructor that throws never reaches the destructor, and destroying a thread still
    // joinable would terminate the test process, so it is joined here first.
    if (run_failed_) {
        thread_.join();
        throw std::runtime_error("the loopback server could not listen");
    }
}

TestServer::~TestServer()
{
    // The order matters: join() waits for run() to return, which stop() brings about, and the
    // thread must be gone before front_ is destroyed.
    front_.stop();
    thread_.join();
}

httplib::Client TestServer::client() const
{
    httplib::Client client("127.0.0.1", port());
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(30));
    return client;
}

Locations test_locations(TempDir& temp)
{
    const std::filesystem::path source(QM_SOURCE_DIR);
    Locations locations;
    locations.base_dir = temp.make_folder("base");
    locations.data_dir = temp.make_folder("data");
    locations.config_file = locations.data_dir / "config.json";
    locations.index_file = locations.data_dir / "file_index.json";
    locations.database_file = locations.data_dir / "quillmere.db";
    locations.cache_dir = temp / "cache";  // made by its first write, as the program's
    locations.cache_file = locations.cache_dir / "cache.db";
    locations.template_dir = source / "templates";
    locations.static_dir = source / "static";
    return locations;
}

ServerTest::ServerTest() = default;

Program& ServerTest::program()
{
    if (!program_) {
        program_ = std::make_unique<Program>(where);
    }
    return *program_;
}

void ServerTest::start_server()
{
    // The server comes first because the client takes its port from it.
    server = std::make_unique<TestServer>(program());
    client_ = std::make_unique<httplib::Client>(server->client());
}

httplib::Client& ServerTest::client()
{
    if (!client_) {
        start_server();
    }
    return *client_;
}

namespace {

// The JSON body of a 200 answer; a missing answer, another status or a body that is
// not JSON fails the test, naming the request.
Json json_answer(const httplib::Result& result, const std::string& request)
{
    if (!result) {
        ADD_FAILURE() << request << " got no answer";
        return nullptr;
    }
    // Another status fails the test without ending it, and the body is still parsed and returned;
    // a body that does not parse comes back as a null Json.
    EXPECT_EQ(result->status, 200) << request;
    auto parsed = parse_json_document(result->body);
    EXPECT_TRUE(parsed.has_value()) << request << " answered " << result->body;
    return parsed.value_or(nullptr);
}

}  // namespace

Json ServerTest::get_json(const std::string& path)
{
    return json_answer(client().Get(path), "GET " + path);
}

Json ServerTest::post_json(const std::string& path, const Json& body)
{
    return json_answer(client().Post(path, body.dump(), "application/json"), "POST " + path);
}

}  // namespace qm::testing
