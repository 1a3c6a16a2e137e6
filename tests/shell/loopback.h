#pragma once
// Test-side TCP sockets on the loopback address, for what the program's own
// platform/socket_io.h has no call for: connecting, and listening as another
// program would. Waiting, sending, receiving and closing go through socket_io.h.

#include "platform/socket_io.h"

#include <optional>
#include <utility>

namespace qm::testing {

enum class Family { V4, V6 };

// A socket that listens on the loopback address of `family` at `port` (0: a free
// one) with its address reusable (SO_REUSEADDR), as an ordinary server sets it;
// nullopt when it cannot listen there (no loopback address of that family, the
// port taken).
[[nodiscard]] std::optional<platform::Listening> listen_on_loopback(Family family, int port);

// A connection to the loopback address of `family` at `port` whose sends and
// receives never block; nullopt when none can be made.
[[nodiscard]] std::optional<platform::SocketHandle> connect_to_loopback(Family family, int port);

// Closes its socket when it goes.
class OwnedSocket {
public:
    explicit OwnedSocket(platform::SocketHandle socket = -1) : socket_(socket) {}
    ~OwnedSocket()
    {
        if (socket_ != -1) {
            platform::close_socket(socket_);
        }
    }
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept
    {
        std::swap(socket_, other.socket_);
        return *this;
    }
    platform::SocketHandle get() const { return socket_; }
    platform::SocketHandle release() { return std::exchange(socket_, -1); }

private:
    platform::SocketHandle socket_;
};

}  // namespace qm::testing
