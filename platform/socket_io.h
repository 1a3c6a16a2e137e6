#pragma once
// The HTTP front's sockets, which its library only parses requests on and writes
// answers to: listening, accepting with the kinds of failure told apart, waiting
// with a deadline, sending without ever blocking, ending one direction, and naming
// either end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::platform {

// A socket as the system names it: a descriptor (POSIX) or a SOCKET handle (Windows).
using SocketHandle = std::intptr_t;

struct Listening {
    SocketHandle socket;
    int port;  // the one asked for, or the one the system chose
};

// A socket that listens on `host` (an address or a name; the first of its addresses
// that can be bound) and `port` (0: any free one), with the longest queue of waiting
// connections the system allows. While it listens no other socket can be bound to
// the same address, so that a second program fails to start instead of sharing the
// port; yet an earlier program's connections that linger after it ended do not keep
// the address. POSIX: SO_REUSEADDR, never SO_REUSEPORT. Windows: SO_EXCLUSIVEADDRUSE
// (SO_REUSEADDR there would let another socket take the address over). Throws
// SystemError when no address of `host` can be listened on.
[[nodiscard]] Listening listen_on(const std::string& host, int port);

enum class AcceptOutcome {
    Connection,  // `socket` is the new connection, set to send small answers at once
    Exhausted,   // out of descriptors or memory for now: the connection waits in the queue
    Retry,       // interrupted, or the peer left before it was taken
    Closed,      // the listening socket was shut down or has failed
};

struct Accepted {
    AcceptOutcome outcome;
    SocketHandle socket = -1;
};

// Waits for the next connection on `listener`.
Accepted accept_connection(SocketHandle listener);

enum class Readiness { Readable, Writable };

// True once `socket` can be read (or its peer has ended or failed) or written,
// within `timeout`.
[[nodiscard]] bool wait_until(SocketHandle socket, Readiness readiness, std::chrono::milliseconds timeout);

// Sends what the system takes at once: the count sent, 0 when it takes nothing now,
// -1 when the connection has failed. A peer that has gone raises no signal.
std::ptrdiff_t send_now(SocketHandle socket, const char* data, std::size_t size);

// Receives what has arrived, waiting for nothing: the count, 0 at the end of the
// stream, -1 on failure (nothing there yet included).
std::ptrdiff_t receive_now(SocketHandle socket, char* data, std::size_t size);

enum class Ending { Sending, Both };

// Ends one direction or both; a thread waiting on the socket wakes.
void shut_down(SocketHandle socket, Ending ending);
void close_socket(SocketHandle socket);

// The numeric address and port of the peer (Peer) or of this end (Own); left as
// they are when the socket has none.
enum class End { Peer, Own };
void address_of(SocketHandle socket, End end, std::string& address, int& port);

}  // namespace qm::platform
