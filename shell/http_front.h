#pragma once
// The HTTP server: listens on one loopback address and hands every request to the
// dispatcher, each connection on a thread of its own.

#include "shell/routes.h"

#include <memory>
#include <span>
#include <string>

namespace qm {

class HttpFront {
public:
    HttpFront(App& app, std::span<const http::Route> routes);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds to `host` and `port` (0: any free port). False when the address is taken.
    bool bind(const std::string& host, int port);
    int port() const;
    // Serves until stop(); false when the server could not listen.
    bool run();
    bool is_running() const;
    // Ends run(); call it only once is_running() says so.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
