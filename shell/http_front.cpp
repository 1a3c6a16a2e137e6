#include "shell/http_front.h"

#include "base/escapes.h"
#include "base/text.h"
#include "platform/limits.h"
#include "platform/peer_user.h"
#include "platform/platform.h"
#include "platform/socket_io.h"
#include "shell/dispatcher.h"
#include "shell/request_reading.h"
#include "shell/watchdog.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every answer, the library's own included: no other site may frame them, and the
// browser takes each for the type it is sent as.
const httplib::Headers every_answer{
    {"X-Frame-Options", "SAMEORIGIN"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "frame-ancestors 'self'"},
};

void send(http::Response&& from, httplib::Response& to)
{
    to.status = from.status;
    for (auto& [name, value] : from.headers) {
        // A handler's own value replaces the one every answer carries.
        to.headers.erase(name);
        to.set_header(name, value);
    }
    const std::string content_type = from.content_type.empty() ? "application/octet-stream" : from.content_type;
    if (from.stream && from.stream->length > 0) {
        auto stream = std::move(*from.stream);
        const uint64_t length = stream.length;
        to.set_content_provider(
            length, content_type,
            [stream = std::move(stream)](size_t offset, size_t length, httplib::DataSink& sink) {
                return stream.produce(offset, length,
                                      [&sink](const char* data, size_t size) { return sink.write(data, size); });
            });
    } else if (!from.body.empty()) {
        // A sized provider rather than a body: the library would otherwise gzip
        // large answers, which costs far more than it saves on a loopback link.
        auto body = std::make_shared<const std::string>(std::move(from.body));
        to.set_content_provider(body->size(), content_type,
                                [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                    return sink.write(body->data() + offset, length);
                                });
    } else {
        to.set_content("", content_type);
    }
}

bool is_token(std::string_view text)
{
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string_view::npos;
    });
}

// What the head of a request says about its body, or why it is refused.
struct Framing {
    int refusal = 0;  // a status, or 0
    enum class Body { None, Sized, Chunked } body = Body::None;
    uint64_t length = 0;
};

Framing refused(int status)
{
    return Framing{status};
}

// The head is read here before the library parses it, so that both read the same
// framing: any text the library would take differently (a bare line feed, a folded
// or nameless line, a control byte, two lengths) is refused, and so is a request with
// two Host lines, which could be checked by one and meant for the other. The library
// percent-decodes header values, '+' kept, and %uXXXX read too; so is each value here.
Framing check_head(std::string_view head, const FrontLimits& limits)
{
    for (size_t at = 0; at < head.size(); ++at) {
        const auto c = static_cast<unsigned char>(head[at]);
        const bool line_end = c == '\r' ? at + 1 < head.size() && head[at + 1] == '\n'
                                        : c == '\n' && at > 0 && head[at - 1] == '\r';
        if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7f) {
            return refused(400);
        }
    }
    const size_t first_end = head.find("\r\n");
    if (first_end > limits.line_bytes) {
        return refused(414);
    }
    const std::string_view request_line = head.substr(0, first_end);
    const std::string_view method = request_line.substr(0, request_line.find(' '));
    if (!is_token(method)) {
        return refused(400);
    }
    int lengths = 0;
    int transfer_codings = 0;
    int hosts = 0;
    std::string length_text;
    bool chunked = false;
    size_t count = 0;
    size_t at = first_end + 2;
    while (at + 2 <= head.size()) {
        const size_t end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        if (line.empty()) {
            break;
        }
        if (line.size() > limits.line_bytes || ++count > limits.header_count) {
            return refused(431);
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return refused(400);
        }
        const std::string_view name = line.substr(0, colon);
        // Counted empty or not: an empty one is still a second Host.
        if (equal_ascii_case_blind(name, "Host") && ++hosts > 1) {
            return refused(400);
        }
        const std::string value(trim_blanks(line.substr(colon + 1)));
        if (value.empty()) {
            continue;  // the library keeps no empty value
        }
        const std::string decoded(trim_blanks(percent_decoded(value, Plus::Itself)));
        if (equal_ascii_case_blind(name, "Content-Length")) {
            ++lengths;
            length_text = decoded;
        } else if (equal_ascii_case_blind(name, "Transfer-Encoding")) {
            ++transfer_codings;
            chunked = equal_ascii_case_blind(decoded, "chunked");
            if (!chunked) {
                return refused(501);
            }
        } else if (equal_ascii_case_blind(name, "Content-Encoding") && !equal_ascii_case_blind(decoded, "identity")) {
            // The page never compresses what it sends; a compressed body would be
            // unpacked without bound.
            return refused(415);
        }
    }
    if (lengths > 1 || transfer_codings > 1 || (lengths == 1 && transfer_codings == 1)) {
        return refused(400);
    }
    // The methods whose body the library reads; any other's body would be read as
    // the next request.
    static constexpr std::array<std::string_view, 5> with_body{"POST", "PUT", "PATCH", "DELETE", "PRI"};
    const bool takes_body = std::find(with_body.begin(), with_body.end(), method) != with_body.end();
    Framing framing;
    if (chunked) {
        framing.body = Framing::Body::Chunked;
    } else if (lengths == 1) {
        const auto* first = length_text.data();
        const auto* last = first + length_text.size();
        const auto [stop, error] = std::from_chars(first, last, framing.length);
        if (length_text.empty() || error != std::errc() || stop != last) {
            return refused(400);
        }
        framing.body = framing.length > 0 ? Framing::Body::Sized : Framing::Body::None;
    } else if (takes_body) {
        // Without a length the body would end only with the connection, and its
        // request could take effect with nobody left to answer.
        return refused(411);
    }
    if (framing.body != Framing::Body::None && !takes_body) {
        return refused(400);
    }
    if (framing.length > limits.body_bytes) {
        return refused(413);
    }
    return framing;
}

std::string_view reason(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

// A refusal the front sends by itself, after which the connection ends.
std::string refusal_text(int status)
{
    const std::string body(reason(status));
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + body + "\r\n";
    for (const auto& [name, value] : every_answer) {
        text += name + ": " + value + "\r\n";
    }
    text += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
    return text;
}

using platform::Readiness;
using platform::SocketHandle;

// One connection's bytes. What has been received stays here across requests, so
// that requests sent one after another in one write are each answered, in order.
// The library reads through it only as far as the current request is allowed to
// reach, and only until that request's deadline.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(SocketHandle sock, const FrontLimits& limits) : sock_(sock), limits_(limits) {}

    enum class Head { Complete, TooLarge, TimedOut, Gone };

    // Waits for the next request's first byte; false when the peer leaves or stays
    // silent past the idle time.
    bool await_request()
    {
        if (pos_ < buffer_.size()) {
            return true;
        }
        deadline_ = Clock::now() + limits_.idle_time;
        return fill();
    }

    // Reads until the current request's head is complete, within the head's bounds
    // and the request's deadline.
    Head read_head(std::string_view& head)
    {
        deadline_ = Clock::now() + limits_.request_time;
        size_t scanned = 0;
        for (;;) {
            const std::string_view pending(buffer_.data() + pos_, buffer_.size() - pos_);
            const size_t end = pending.find("\r\n\r\n", scanned >= 3 ? scanned - 3 : 0);
            if (end != std::string_view::npos && end + 4 <= limits_.head_bytes) {
                head = pending.substr(0, end + 4);
                allowed_ = head.size();
                delivered_ = 0;
                return Head::Complete;
            }
            if (pending.size() >= limits_.head_bytes) {
                head = pending;
                return Head::TooLarge;
            }
            scanned = pending.size();
            if (!fill()) {
                return timed_out_ ? Head::TimedOut : Head::Gone;
            }
        }
    }

    // The library may read `budget` more bytes of this request after its head, and
    // must read at least `length` for the next request to start where it should.
    void allow_body(uint64_t budget, uint64_t length)
    {
        expected_ = allowed_ + length;
        allowed_ += budget;
    }
    bool request_read() const { return delivered_ >= expected_; }

    // Sends `text` and ends the connection so that the peer still reads it: what
    // the peer goes on sending is read and dropped for a moment, since closing with
    // unread bytes would reset the connection and lose the answer.
    void finish_with(const std::string& text)
    {
        for (size_t sent = 0; sent < text.size();) {
            const auto n = write(text.data() + sent, text.size() - sent);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
        platform::shut_down(sock_, platform::Ending::Sending);
        const auto until = Clock::now() + milliseconds(1000);
        std::array<char, 16 * 1024> sink{};
        for (size_t dropped = 0; dropped < (size_t{16} << 20);) {
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            if (left.count() <= 0 || !platform::wait_until(sock_, Readiness::Readable, left)) {
                return;
            }
            const auto n = platform::receive_now(sock_, sink.data(), sink.size());
            if (n <= 0) {
                return;
            }
            dropped += static_cast<size_t>(n);
        }
    }

    bool is_readable() const override
    {
        return pos_ < buffer_.size() || platform::wait_until(sock_, Readiness::Readable, remaining());
    }

    // The next write finds out whether the peer takes more: it sends first and waits
    // only when nothing was taken, which spares a wait before every piece of a long
    // answer (each a round trip to Wine's server under Wine).
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (delivered_ >= allowed_ || (pos_ == buffer_.size() && !fill())) {
            return -1;
        }
        const size_t n = std::min({size, buffer_.size() - pos_, static_cast<size_t>(allowed_ - delivered_)});
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        delivered_ += n;
        return static_cast<ssize_t>(n);
    }

    // Never blocks past the stall time: a peer that stops taking the answer is left.
    ssize_t write(const char* ptr, size_t size) override
    {
        while (size > 0) {
            if (const auto sent = platform::send_now(sock_, ptr, size); sent != 0) {
                return sent;
            }
            if (!platform::wait_until(sock_, Readiness::Writable, limits_.write_stall)) {
                return -1;
            }
        }
        return 0;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        platform::address_of(sock_, platform::End::Peer, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        platform::address_of(sock_, platform::End::Own, ip, port);
    }

    socket_t socket() const override { return static_cast<socket_t>(sock_); }

private:
    milliseconds remaining() const
    {
        return std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    }

    // Receives more bytes before the deadline; false when none came.
    bool fill()
    {
        if (pos_ == buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
        } else if (pos_ > 64 * 1024) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        const auto left = remaining();
        if (left.count() <= 0 || !platform::wait_until(sock_, Readiness::Readable, left)) {
            timed_out_ = true;
            return false;
        }
        const size_t had = buffer_.size();
        buffer_.resize(had + 16 * 1024);
        const auto n = platform::receive_now(sock_, buffer_.data() + had, buffer_.size() - had);
        buffer_.resize(had + static_cast<size_t>(std::max<std::ptrdiff_t>(n, 0)));
        return n > 0;
    }

    SocketHandle sock_;
    const FrontLimits& limits_;
    std::string buffer_;
    size_t pos_ = 0;
    uint64_t allowed_ = 0;
    uint64_t expected_ = 0;
    uint64_t delivered_ = 0;
    Clock::time_point deadline_ = Clock::now();
    bool timed_out_ = false;
};

// The framing of a head that arrived whole, or the refusal of one that did not.
Framing framing_of(ConnectionStream::Head arrival, std::string_view head, const FrontLimits& limits)
{
    switch (arrival) {
    case ConnectionStream::Head::TimedOut:
        return refused(408);
    case ConnectionStream::Head::TooLarge:
        return refused(head.find("\r\n") == std::string_view::npos ? 414 : 431);
    default:
        return check_head(head, limits);
    }
}

enum class Phase { Waiting, Handling };

struct Connection {
    SocketHandle sock;
    Phase phase = Phase::Waiting;  // guarded by the registry's mutex
    Clock::time_point waiting_since = Clock::now();
    bool ended = false;             // shut down to make room
    bool close_after = false;       // the request was refused before all of it was read
};

// The open connections. A connection that waits for a request costs a descriptor
// and a thread and does nothing; when room is needed, the one that has waited
// longest is ended, so that slow or silent peers never keep the page out.
class Connections {
public:
    void set_limit(size_t limit) { limit_ = std::max<size_t>(limit, 2); }

    // False when every connection is busy in a handler, or too many ended ones are
    // still closing.
    bool admit(Connection& connection)
    {
        std::unique_lock lock(mutex_);
        if (live_.size() - ended_ >= limit_ && !end_longest_waiting()) {
            return false;
        }
        // Ended connections close within moments: the new one waits for that.
        if (!changed_.wait_for(lock, milliseconds(200), [&] { return live_.size() < limit_ + limit_ / 4 + 4; })) {
            return false;
        }
        live_.push_back(&connection);
        return true;
    }

    // Notifies under the lock: once the registry is empty the front may be destroyed,
    // so the unlock must be the leaving thread's last touch of it.
    void leave(Connection& connection)
    {
        std::lock_guard lock(mutex_);
        live_.erase(std::find(live_.begin(), live_.end(), &connection));
        if (connection.ended) {
            --ended_;
        }
        changed_.notify_all();
    }

    void set_phase(Connection& connection, Phase phase)
    {
        std::lock_guard lock(mutex_);
        connection.phase = phase;
        connection.waiting_since = Clock::now();
    }

    // Ends the connection that has waited longest, and waits a moment for its thread
    // to end; false when none waits.
    bool make_room()
    {
        {
            std::unique_lock lock(mutex_);
            if (!end_longest_waiting()) {
                return false;
            }
            const size_t before = live_.size();
            changed_.wait_for(lock, milliseconds(100), [&] { return live_.size() < before; });
        }
        // The thread has left the registry; ending takes it a moment more.
        std::this_thread::sleep_for(milliseconds(1));
        return true;
    }

    // Ends every connection, and waits up to `timeout` for them to close.
    void end_all(milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        for (auto* connection : live_) {
            platform::shut_down(connection->sock, platform::Ending::Both);
        }
        changed_.wait_for(lock, timeout, [&] { return live_.empty(); });
    }

private:
    bool end_longest_waiting()
    {
        Connection* oldest = nullptr;
        for (auto* connection : live_) {
            if (connection->phase == Phase::Waiting && !connection->ended &&
                (oldest == nullptr || connection->waiting_since < oldest->waiting_since)) {
                oldest = connection;
            }
        }
        if (oldest == nullptr) {
            return false;
        }
        // The socket stays open until its own thread has left the registry.
        platform::shut_down(oldest->sock, platform::Ending::Both);
        oldest->ended = true;
        ++ended_;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Connection*> live_;
    size_t ended_ = 0;
    size_t limit_ = 8192;
};

// The library parses each request and writes its answer; the listening socket, the
// connections, their threads and the reading of each request are the front's own.
class Server : public httplib::Server {
public:
    bool serve_one(ConnectionStream& stream, bool& connection_closed)
    {
        // Range answers are the handlers' own work: the library must not cut them again.
        return process_request(stream, false, connection_closed,
                               [](httplib::Request& request) { request.ranges.clear(); });
    }

    // The library writes an answer's body only while its server has a listening
    // socket, so it is told of the front's own, and of its end.
    void listening_on(SocketHandle listener) { svr_sock_ = static_cast<socket_t>(listener); }
    void stopped_listening() { svr_sock_ = INVALID_SOCKET; }
};

thread_local Connection* this_connection = nullptr;

}  // namespace

struct HttpFront::Impl {
    HeartbeatState& counts;
    std::span<const http::Route> routes;
    FrontLimits limits;
    Server server{};
    ServedAddress address{};
    Connections connections{};
    std::optional<SocketHandle> listener{};
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    // Each kind of refused peer is written to the error stream the first time only,
    // so that a flood of them cannot flood it.
    std::array<std::atomic<bool>, 3> peer_refusal_logged{};

    // Every account on the machine can reach the loopback address: a connection is
    // served only when the client's socket belongs to the user this program runs as.
    // One whose owner cannot be told (gone meanwhile, or the system's table cannot be
    // read) is refused as well; the user's own browser is always in the table.
    bool from_our_user(const ConnectionStream& stream)
    {
        platform::TcpEndpoint client;
        platform::TcpEndpoint server;
        stream.get_remote_ip_and_port(client.address, client.port);
        stream.get_local_ip_and_port(server.address, server.port);
        size_t kind = 0;
        std::string why = "its socket belongs to another user";
        try {
            const auto owner = platform::peer_user(client, server);
            if (owner == platform::PeerUser::Same) {
                return true;
            }
            if (owner == platform::PeerUser::NotFound) {
                kind = 1;
                why = "it is not in the system's table of connections";
            }
        } catch (const platform::SystemError& error) {
            kind = 2;
            why = std::string("its owner cannot be told: ") + error.what();
        }
        if (!peer_refusal_logged[kind].exchange(true)) {
            std::cerr << "quillmere: refused the connection from " << client.address << ":" << client.port << ": "
                      << why << " (further refusals like it are not logged)" << std::endl;
        }
        return false;
    }

    void handle(http::Request request, httplib::Response& to)
    {
        count_request(counts);
        if (this_connection != nullptr) {
            connections.set_phase(*this_connection, Phase::Handling);
        }
        send(dispatch(routes, request, address), to);
    }

    // The body is counted as it arrives, whatever its framing.
    void handle_with_body(const httplib::Request& from, httplib::Response& to, const httplib::ContentReader& read)
    {
        std::string body;
        bool too_large = false;
        const bool complete = read([&](const char* data, size_t size) {
            if (size > limits.body_bytes - body.size()) {
                too_large = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
        if (!complete) {
            if (this_connection != nullptr) {
                this_connection->close_after = true;
            }
            send(http::Response::text(too_large ? 413 : 400, too_large ? "Payload Too Large" : "Bad Request"), to);
            return;
        }
        handle(to_request(from, std::move(body)), to);
    }

    void serve(Connection& connection)
    {
        this_connection = &connection;
        ConnectionStream stream(connection.sock, limits);
        const bool admitted = from_our_user(stream);
        if (!admitted) {
            stream.finish_with(refusal_text(403));
        }
        while (admitted) {
            connections.set_phase(connection, Phase::Waiting);
            if (!stream.await_request()) {
                break;
            }
            std::string_view head;
            const auto arrival = stream.read_head(head);
            if (arrival == ConnectionStream::Head::Gone) {
                break;
            }
            const Framing framing = framing_of(arrival, head, limits);
            if (framing.refusal != 0) {
                stream.finish_with(refusal_text(framing.refusal));
                break;
            }
            // Chunk sizes and their line ends come on top of the body's own bytes.
            stream.allow_body(framing.body == Framing::Body::Chunked ? 2 * limits.body_bytes + 64 * 1024
                                                                      : framing.length,
                              framing.length);
            bool connection_closed = false;
            const bool answered = server.serve_one(stream, connection_closed);
            // A request the library left unread in part (one it could not parse, or a
            // body cut short) leaves no telling where the next one starts.
            if (connection.close_after || !stream.request_read()) {
                stream.finish_with({});
                break;
            }
            if (!answered || connection_closed) {
                break;
            }
        }
        connections.leave(connection);
        platform::close_socket(connection.sock);
    }

    // Takes one accepted connection: a thread of its own, or, when there is no room
    // or no thread to be had, a 503 and the end.
    void take(SocketHandle sock)
    {
        auto connection = std::make_unique<Connection>(Connection{sock});
        if (connections.admit(*connection)) {
            for (int attempt = 0; attempt < 4; ++attempt) {
                try {
                    std::thread([this, connection = connection.get()] {
                        std::unique_ptr<Connection> owned(connection);
                        serve(*owned);
                    }).detach();
                    connection.release();
                    return;
                } catch (const std::system_error&) {
                    // Out of threads: a waiting connection gives its own back.
                    if (!connections.make_room()) {
                        break;
                    }
                }
            }
            connections.leave(*connection);
        }
        const std::string text = refusal_text(503);
        platform::send_now(sock, text.data(), text.size());
        platform::shut_down(sock, platform::Ending::Sending);
        platform::close_socket(sock);
    }

    bool accept_loop()
    {
        while (!stopping) {
            const auto accepted = platform::accept_connection(*listener);
            switch (accepted.outcome) {
            case platform::AcceptOutcome::Connection:
                take(accepted.socket);
                break;
            case platform::AcceptOutcome::Exhausted:
                // The connection waits in the queue until descriptors come back.
                std::this_thread::sleep_for(milliseconds(5));
                break;
            case platform::AcceptOutcome::Retry:
                break;
            case platform::AcceptOutcome::Closed:
                return stopping;
            }
        }
        return true;
    }
};

HttpFront::HttpFront(HeartbeatState& counts, std::span<const http::Route> routes, const FrontLimits& limits)
    : impl_(new Impl{counts, routes, limits})
{
    size_t descriptors = 1024;
    try {
        descriptors = platform::raise_open_file_limit();
    } catch (const platform::SystemError&) {
        // The common default, then.
    }
    // The other half is for files, the scan and the libraries.
    impl_->connections.set_limit(std::min(limits.connections, descriptors / 2));
    auto& server = impl_->server;
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits.idle_time).count()));
    server.set_payload_max_length(limits.body_bytes);
    server.set_default_headers(every_answer);
    const auto handler = [impl = impl_.get()](const httplib::Request& from, httplib::Response& to) {
        impl->handle(to_request(from, from.body), to);
    };
    const auto with_body = [impl = impl_.get()](const httplib::Request& from, httplib::Response& to,
                                                const httplib::ContentReader& read) {
        impl->handle_with_body(from, to, read);
    };
    // One catch-all per method: the dispatcher, not the library, knows the routes,
    // so it can tell an unknown path (404) from a known one with another method (405).
    server.Get(".*", handler);
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Patch(".*", with_body);
    server.Delete(".*", with_body);
    server.Options(".*", handler);
}

HttpFront::~HttpFront()
{
    // Connection threads use the front: they end before it does.
    impl_->connections.end_all(milliseconds(5000));
    impl_->server.stopped_listening();
    if (impl_->listener) {
        platform::close_socket(*impl_->listener);
    }
}

bool HttpFront::bind(const std::string& host, int port)
{
    try {
        // With the system's longest queue: with a short one, a page that opens several
        // connections at once, or a burst of callers, would wait a second for a retry.
        const auto listening = platform::listen_on(host, port);
        impl_->listener = listening.socket;
        impl_->server.listening_on(listening.socket);
        impl_->address.port = listening.port;
        return true;
    } catch (const platform::SystemError&) {
        return false;  // taken, or no such address
    }
}

int HttpFront::port() const
{
    return impl_->address.port;
}

bool HttpFront::run()
{
    if (!impl_->listener) {
        return false;
    }
    impl_->running = true;
    const bool served = impl_->accept_loop();
    impl_->running = false;
    return served;
}

bool HttpFront::is_running() const
{
    return impl_->running;
}

void HttpFront::stop()
{
    impl_->stopping = true;
    // Wakes the accepting thread, which then sees `stopping`.
    platform::shut_down(*impl_->listener, platform::Ending::Both);
    impl_->connections.end_all(milliseconds(0));
}

}  // namespace qm
