#include "platform/socket_io.h"

#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mswsock.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qm::platform {

namespace {

SOCKET handle_of(SocketHandle socket)
{
    return static_cast<SOCKET>(socket);
}

void set_flag(SOCKET socket, int level, int name)
{
    const BOOL yes = TRUE;
    ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

// Winsock counts in int; a larger piece goes in part, as any send or receive may.
int piece_size(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

void start_winsock()
{
    // Never cleaned up: sockets live until the process ends.
    static const int started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) {
        throw SystemError("WSAStartup", started);
    }
}

// Winsock's shutdown wakes no thread that waits on the socket, and does nothing at
// all to a listening one; a wait ends only when the socket is closed, which would
// free its handle for reuse while the waiting thread still holds it. So each socket
// made here has an event that ending it sets and that every wait on it also waits on,
// beside an event the socket itself signals (WSAEventSelect).
struct Events {
    HANDLE ready = nullptr;  // auto-reset: set by the socket for the events selected, or by a listener's accept
    HANDLE ended = nullptr;  // manual-reset: stays set once the socket is ended

    Events() = default;
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;
    ~Events()
    {
        for (HANDLE event : {ready, ended}) {
            if (event != nullptr) {
                ::CloseHandle(event);
            }
        }
    }

    [[nodiscard]] bool is_ended() const { return ::WaitForSingleObject(ended, 0) == WAIT_OBJECT_0; }
};

// The events of the sockets made here, until close_socket; shared with the threads
// waiting on them, so the events outlive a close during a wait.
class Registry {
public:
    void add(SOCKET socket, std::shared_ptr<Events> events)
    {
        std::lock_guard lock(mutex_);
        sockets_[socket] = std::move(events);
    }

    [[nodiscard]] std::shared_ptr<Events> find(SOCKET socket) const
    {
        std::lock_guard lock(mutex_);
        const auto found = sockets_.find(socket);
        return found == sockets_.end() ? nullptr : found->second;
    }

    // Before the socket is closed, so that a socket given the same handle later is
    // never taken for this one.
    [[nodiscard]] std::shared_ptr<Events> remove(SOCKET socket)
    {
        std::lock_guard lock(mutex_);
        const auto found = sockets_.find(socket);
        if (found == sockets_.end()) {
            return nullptr;
        }
        auto events = std::move(found->second);
        sockets_.erase(found);
        return events;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<SOCKET, std::shared_ptr<Events>> sockets_;
};

Registry& registry()
{
    static Registry all;
    return all;
}

// New events, or null when the system has no handles left.
std::shared_ptr<Events> make_events()
{
    auto events = std::make_shared<Events>();
    events->ready = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    events->ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (events->ready == nullptr || events->ended == nullptr) {
        return nullptr;
    }
    return events;
}

// A listener's `ready` is set when the accept it has under way ends.
void register_listener(SOCKET socket, const std::string& subject)
{
    auto events = make_events();
    if (!events) {
        throw SystemError("CreateEventW", static_cast<int>(::GetLastError()), subject);
    }
    registry().add(socket, std::move(events));
}

// A socket taken by accept takes its listener's event selection, which is dropped.
// Every connection is non-blocking, since Winsock has no flag that makes one send or
// receive alone return at once.
void prepare_connection(SOCKET socket)
{
    ::WSAEventSelect(socket, nullptr, 0);
    u_long non_blocking = 1;
    ::ioctlsocket(socket, FIONBIO, &non_blocking);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    set_flag(socket, IPPROTO_TCP, TCP_NODELAY);
    // Without events (no handles left) the connection still works; only ending it
    // then wakes no waiting thread.
    if (auto events = make_events()) {
        registry().add(socket, std::move(events));
    }
}

bool is_ready(SOCKET socket, SHORT events, INT wait_ms)
{
    WSAPOLLFD entry{socket, events, 0};
    return ::WSAPoll(&entry, 1, wait_ms) > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

AcceptOutcome outcome_of_failure(int error)
{
    switch (error) {
    case WSAEMFILE:
    case WSAENOBUFS:
        return AcceptOutcome::Exhausted;
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNRESET:
    case WSAENETRESET:
    case WSAEINPROGRESS:
    case ERROR_NETNAME_DELETED:
        return AcceptOutcome::Retry;
    default:
        return AcceptOutcome::Closed;
    }
}

// Each provider of sockets may have its own; null when there is none.
LPFN_ACCEPTEX accept_ex_of(SOCKET listening)
{
    GUID id = WSAID_ACCEPTEX;
    LPFN_ACCEPTEX found = nullptr;
    DWORD size = 0;
    if (::WSAIoctl(listening, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof(id), &found, sizeof(found), &size,
                   nullptr, nullptr) != 0) {
        return nullptr;
    }
    return found;
}

// Readiness cannot tell a listener's accept when to go: Wine re-arms FD_ACCEPT only
// when an accept succeeds, yet may report a connection that an accept has already
// taken, after which no later connection is reported at all. So the connection is
// taken by an overlapped AcceptEx, which ends when there is one, whatever was
// reported before.
Accepted accept_overlapped(SOCKET listening, const Events& events)
{
    const LPFN_ACCEPTEX accept_ex = accept_ex_of(listening);
    sockaddr_storage own{};
    int own_length = sizeof(own);
    if (accept_ex == nullptr || ::getsockname(listening, reinterpret_cast<sockaddr*>(&own), &own_length) != 0) {
        return {AcceptOutcome::Closed};
    }
    const SOCKET socket = ::WSASocketW(own.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        return {outcome_of_failure(::WSAGetLastError())};
    }
    // Room for both addresses, which AcceptEx always writes; no data is waited for.
    constexpr DWORD address_room = sizeof(sockaddr_storage) + 16;
    std::array<char, 2 * address_room> addresses{};
    OVERLAPPED overlapped{};
    overlapped.hEvent = events.ready;
    DWORD received = 0;
    int error = 0;
    if (!accept_ex(listening, socket, addresses.data(), 0, address_room, address_room, &received, &overlapped)) {
        error = ::WSAGetLastError();
    }
    if (error == WSA_IO_PENDING) {
        // `ended` first: when both are set, the end wins. `ready` may be set for other
        // reasons (a wait on the listener selects it): only the accept's own state counts.
        const std::array<HANDLE, 2> waited{events.ended, events.ready};
        while (!HasOverlappedIoCompleted(&overlapped)) {
            if (::WaitForMultipleObjects(2, waited.data(), FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                ::CancelIoEx(reinterpret_cast<HANDLE>(listening), &overlapped);
                break;
            }
        }
        // Waits for the cancelled accept too: the system writes into `overlapped` until then.
        DWORD flags = 0;
        error = ::WSAGetOverlappedResult(listening, &overlapped, &received, TRUE, &flags) ? 0 : ::WSAGetLastError();
    }
    if (error == 0 && events.is_ended()) {
        error = WSA_OPERATION_ABORTED;
    }
    if (error == 0 && ::setsockopt(socket, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                                   reinterpret_cast<const char*>(&listening), sizeof(listening)) != 0) {
        error = ::WSAGetLastError();
    }
    if (error != 0) {
        ::closesocket(socket);
        return {events.is_ended() ? AcceptOutcome::Closed : outcome_of_failure(error)};
    }
    return {AcceptOutcome::Connection, static_cast<SocketHandle>(socket)};
}

}  // namespace

Listening listen_on(const std::string& host, int port)
{
    const std::string subject = host + ":" + std::to_string(port);
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); result != 0) {
        throw SystemError("getaddrinfo", result, subject);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    SystemError failure("WSASocketW", WSAEADDRNOTAVAIL, subject);
    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        const SOCKET socket = ::WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr, 0,
                                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (socket == INVALID_SOCKET) {
            failure = SystemError("WSASocketW", ::WSAGetLastError(), subject);
            continue;
        }
        const char* call = "setsockopt";
        const BOOL yes = TRUE;
        bool ready = ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                                  sizeof(yes)) == 0;
        if (ready && address->ai_family == AF_INET6) {
            const DWORD no = 0;
            ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no), sizeof(no));
        }
        if (ready) {
            call = "bind";
            ready = ::bind(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0;
        }
        if (ready) {
            call = "listen";
            ready = ::listen(socket, SOMAXCONN) == 0;
        }
        if (ready) {
            try {
                register_listener(socket, subject);
            } catch (...) {
                ::closesocket(socket);
                throw;
            }
            Listening listening{static_cast<SocketHandle>(socket), port};
            if (port == 0) {
                std::string ignored;
                address_of(listening.socket, End::Own, ignored, listening.port);
            }
            return listening;
        }
        failure = SystemError(call, ::WSAGetLastError(), subject);
        ::closesocket(socket);
    }
    throw failure;
}

Accepted accept_connection(SocketHandle listener)
{
    const SOCKET listening = handle_of(listener);
    Accepted accepted{AcceptOutcome::Closed};
    if (const std::shared_ptr<Events> events = registry().find(listening)) {
        if (events->is_ended()) {
            return accepted;
        }
        accepted = accept_overlapped(listening, *events);
    } else {
        // A listener made elsewhere: an ordinary accept, which blocks if that listener does.
        const SOCKET socket = ::accept(listening, nullptr, nullptr);
        if (socket == INVALID_SOCKET) {
            return {outcome_of_failure(::WSAGetLastError())};
        }
        accepted = {AcceptOutcome::Connection, static_cast<SocketHandle>(socket)};
    }
    if (accepted.outcome == AcceptOutcome::Connection) {
        prepare_connection(handle_of(accepted.socket));
    }
    return accepted;
}

bool wait_until(SocketHandle socket, Readiness readiness, std::chrono::milliseconds timeout)
{
    const SOCKET waited_on = handle_of(socket);
    const SHORT wanted = readiness == Readiness::Readable ? POLLRDNORM : POLLWRNORM;
    const auto wait_ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30));
    const std::shared_ptr<Events> events = registry().find(waited_on);
    if (!events) {
        return is_ready(waited_on, wanted, static_cast<INT>(wait_ms));
    }
    // Selecting again re-arms the event, which the socket sets at once when what is
    // selected holds already; the poll, not the event, tells whether it holds.
    // FD_ACCEPT: a listener is readable when a connection waits.
    const long selected = FD_ACCEPT | FD_CLOSE | (readiness == Readiness::Readable ? FD_READ : FD_WRITE);
    ::WSAEventSelect(waited_on, events->ready, selected);
    const DWORD start = ::GetTickCount();
    const std::array<HANDLE, 2> waited{events->ended, events->ready};
    for (;;) {
        // An ended socket reads as ended and writes as failed at once, as on POSIX.
        if (events->is_ended() || is_ready(waited_on, wanted, 0)) {
            return true;
        }
        const DWORD spent = ::GetTickCount() - start;
        if (spent >= wait_ms) {
            return false;
        }
        if (::WaitForMultipleObjects(2, waited.data(), FALSE, wait_ms - spent) == WAIT_TIMEOUT) {
            return is_ready(waited_on, wanted, 0);
        }
    }
}

std::ptrdiff_t send_now(SocketHandle socket, const char* data, std::size_t size)
{
    for (;;) {
        const int sent = ::send(handle_of(socket), data, piece_size(size), 0);
        if (sent != SOCKET_ERROR) {
            return sent;
        }
        switch (::WSAGetLastError()) {
        case WSAEINTR: continue;
        case WSAEWOULDBLOCK: return 0;
        default: return -1;
        }
    }
}

std::ptrdiff_t receive_now(SocketHandle socket, char* data, std::size_t size)
{
    for (;;) {
        const int received = ::recv(handle_of(socket), data, piece_size(size), 0);
        if (received != SOCKET_ERROR) {
            return received;
        }
        switch (::WSAGetLastError()) {
        case WSAEINTR: continue;
        case WSAESHUTDOWN: return 0;  // receiving was ended here: the end, as POSIX tells it
        default: return -1;
        }
    }
}

void shut_down(SocketHandle socket, Ending ending)
{
    ::shutdown(handle_of(socket), ending == Ending::Sending ? SD_SEND : SD_BOTH);
    if (ending == Ending::Both) {
        if (const auto events = registry().find(handle_of(socket))) {
            ::SetEvent(events->ended);
        }
    }
}

void close_socket(SocketHandle socket)
{
    if (const auto events = registry().remove(handle_of(socket))) {
        ::SetEvent(events->ended);
    }
    ::closesocket(handle_of(socket));
}

void address_of(SocketHandle socket, End end, std::string& address, int& port)
{
    sockaddr_storage storage{};
    int length = sizeof(storage);
    auto* named = reinterpret_cast<sockaddr*>(&storage);
    if ((end == End::Peer ? ::getpeername(handle_of(socket), named, &length)
                          : ::getsockname(handle_of(socket), named, &length)) != 0) {
        return;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        port = ntohs(v4->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        port = ntohs(v6->sin6_port);
    } else {
        return;
    }
    address = text.data();
}

}  // namespace qm::platform
