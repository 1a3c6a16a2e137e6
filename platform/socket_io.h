#pragma once
// What the HTTP front does with sockets beyond what its library offers: accepting
// with the kinds of failure told apart, waiting with a deadline, sending without
// ever blocking, ending one direction, and naming either end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::platform {

// A socket as the system names it: a descriptor (POSIX) or a SOCKET handle (Windows).
using SocketHandle = std::intptr_t;

// Lets a listening socket's address be bound again while earlier connections on it
// linger, and lengthens its queue of connections to the most the system allows.
void reuse_address(SocketHandle listener);
void lengthen_queue(SocketHandle listener);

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
bool wait_until(SocketHandle socket, Readiness readiness, std::chrono::milliseconds timeout);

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
