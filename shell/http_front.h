#pragma once
// The HTTP server: listens on one loopback address and hands every request to the
// dispatcher, each connection on a thread of its own. Every way a request can
// arrive is bounded in size and in time, and so is the number of connections.

#include "shell/routes.h"
#include "shell/watchdog_state.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace qm {

struct FrontLimits {
    // The page's POST routes take small JSON documents.
    std::size_t body_bytes = std::size_t{1} << 20;
    // The request line and every header line, their count, and the whole head.
    std::size_t line_bytes = 8 * 1024;
    std::size_t header_count = 100;
    std::size_t head_bytes = 32 * 1024;
    // From a request's first byte to the end of its body. A handler's own time (the
    // folder dialog waits for the user) is not bounded.
    std::chrono::milliseconds request_time{10'000};
    // How long a connection may wait for its next request, and for the peer to take
    // more of an answer.
    std::chrono::milliseconds idle_time{10'000};
    std::chrono::milliseconds write_stall{20'000};
    // At most this many connections, and never more than half the descriptors the
    // process may hold. Beyond it a new connection takes the place of the one that
    // has waited longest for a request; when every one is busy in a handler, it is
    // answered 503 and closed. High enough that thousands of slow or idle peers
    // keep their connection instead of being traded for new ones, which would keep
    // the one accepting thread busy and the page's calls waiting behind them.
    std::size_t connections = 8192;
};

class HttpFront {
public:
    // Every request received is counted in `counts`.
    HttpFront(HeartbeatState& counts, std::span<const http::Route> routes, const FrontLimits& limits = {});
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds to `host` and `port` (0: any free port). False when the address is taken.
    [[nodiscard]] bool bind(const std::string& host, int port);
    int port() const;
    // Serves until stop(); false when the server could not listen.
    [[nodiscard]] bool run();
    bool is_running() const;
    // Ends run() and every open connection; call it only once is_running() says so.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
