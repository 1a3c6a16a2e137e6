#pragma once
// A real loopback server around an App of the test's own, and clients for it.

#include "shell/app.h"
#include "shell/http_front.h"
#include "tests/support/temp_dir.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <ostream>
#include <string>
#include <thread>

namespace qm::testing {

// Serves the program's routes on 127.0.0.1 and a free port for as long as it lives.
class TestServer {
public:
    explicit TestServer(App& app);
    TestServer(App& app, std::span<const http::Route> routes);
    ~TestServer();
    int port() const { return front_.port(); }
    httplib::Client client() const;

private:
    HttpFront front_;
    std::thread thread_;
};

// An App whose data folder is a fresh temporary folder and whose resources are the
// source tree's, served on a free port.
class ServerTest : public ::testing::Test {
protected:
    ServerTest();
    void start_server();  // once the test has set the App up as it wants

    httplib::Client& client();
    Json get_json(const std::string& path);
    // POSTs `body` as application/json; returns the answer's parsed body.
    Json post_json(const std::string& path, const Json& body);

    TempDir temp;
    App app;
    std::unique_ptr<TestServer> server;

private:
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace qm::testing
