#pragma once
// A client that sends requests exactly as written, byte for byte, for what
// httplib::Client cannot send: requests one after another in one write, heads that
// never end or arrive slowly, malformed framing.

#include "platform/socket_io.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::testing {

struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& lower_name) const;
};

class RawConnection {
public:
    explicit RawConnection(int port);  // to 127.0.0.1; throws when it cannot connect
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends all of `bytes`, taking in what the server answers meanwhile; false when
    // the server ended the connection before all of it was sent.
    bool send(std::string_view bytes);
    // The next answer, or nullopt when the connection ended or `timeout` passed first.
    std::optional<RawAnswer> answer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the server ends the connection within `timeout`.
    bool ends_within(std::chrono::milliseconds timeout);

private:
    bool receive(std::chrono::steady_clock::time_point until);

    platform::SocketHandle socket_ = -1;
    std::string inbox_;
    bool ended_ = false;
};

// A request as a browser writes it, with the Host header for `port` first.
std::string raw_request(std::string_view method, std::string_view target, int port,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view body = {});

// The status of a GET "/heartbeat" on a new connection; 0 when none came.
int heartbeat_status(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace qm::testing
