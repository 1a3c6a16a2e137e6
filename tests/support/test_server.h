#pragma once
// A real loopback server around a Program of the test's own, and clients for it.

#include "shell/http_front.h"
#include "shell/program.h"
#include "shell/routes.h"
#include "tests/support/temp_dir.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>
#include <ostream>
#include <string>
#include <thread>

namespace qm::testing {

// Serves the program's routes on 127.0.0.1 and a free port for as long as it lives.
class TestServer {
public:
    explicit TestServer(Program& program);
    // Serves `routes`, counting requests in `counts`.
    TestServer(HeartbeatState& counts, std::vector<http::Route> routes);
    ~TestServer();
    int port() const { return front_.port(); }
    httplib::Client client() const;

private:
    std::vector<http::Route> routes_;
    HttpFront front_;
    std::atomic<bool> run_failed_{false};
    std::thread thread_;
};

// The locations of a program whose base and data folders are fresh folders in `temp`
// and whose resources are the source tree's.
Locations test_locations(TempDir& temp);

// A Program whose data folder is a fresh temporary folder and whose resources are the
// source tree's, served on a free port.
class ServerTest : public ::testing::Test {
protected:
    ServerTest();
    void start_server();  // once the test has set the program up as it wants

    httplib::Client& client();
    Json get_json(const std::string& path);
    // POSTs `body` as application/json; returns the answer's parsed body.
    Json post_json(const std::string& path, const Json& body);

    // The program is made on its first use, from `where`, which a test may change until then.
    Program& program();

    TempDir temp;
    Locations where{test_locations(temp)};

private:
    std::unique_ptr<Program> program_;  // outlives the server that serves it

protected:
    std::unique_ptr<TestServer> server;

private:
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace qm::testing
