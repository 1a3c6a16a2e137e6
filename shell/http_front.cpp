#include "shell/http_front.h"

#include "shell/dispatcher.h"

#include <httplib.h>

#include <thread>

namespace qm {

namespace {

// Every connection gets a thread of its own, so a handler that waits (the folder
// dialog) holds up nobody else. Threads are never joined.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    void shutdown() override {}
};

// Query parameters in the order sent, each percent-decoded as UTF-8 with '+' read
// as a blank (the library keeps the '+').
http::Fields query_parameters(const std::string& target)
{
    http::Fields params;
    const auto query_start = target.find('?');
    if (query_start == std::string::npos) {
        return params;
    }
    std::string_view query(target);
    query.remove_prefix(query_start + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.empty()) {
            continue;
        }
        const auto equals = pair.find('=');
        const std::string key(pair.substr(0, equals));
        const std::string value(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        params.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    }
    return params;
}

http::Request to_request(const httplib::Request& from)
{
    http::Request request;
    request.method = from.method;
    request.path = from.path;
    request.params = query_parameters(from.target);
    request.headers.assign(from.headers.begin(), from.headers.end());
    request.body = from.body;
    return request;
}

void send(http::Response&& from, httplib::Response& to)
{
    to.status = from.status;
    for (auto& [name, value] : from.headers) {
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

}  // namespace

struct HttpFront::Impl {
    App& app;
    std::span<const http::Route> routes;
    httplib::Server server;
    ServedAddress address;
    bool bound = false;
    socket_t listening_socket = INVALID_SOCKET;

    void handle(const httplib::Request& from, httplib::Response& to)
    {
        // Range answers are the handlers' own work: the library must not cut them again.
        const_cast<httplib::Request&>(from).ranges.clear();
        auto request = to_request(from);
        send(dispatch(app, routes, request, address), to);
    }
};

HttpFront::HttpFront(App& app, std::span<const http::Route> routes) : impl_(new Impl{app, routes})
{
    auto& server = impl_->server;
    server.new_task_queue = [] { return new ThreadPerConnection; };
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(10);
    // Small answers go out at once instead of waiting on the peer's delayed ack.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(size_t{64} << 20);
    // Address reuse only: with port reuse a second instance could share the port
    // instead of failing to start.
    server.set_socket_options([impl = impl_.get()](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
        impl->listening_socket = sock;
    });
    const auto handler = [impl = impl_.get()](const httplib::Request& from, httplib::Response& to) {
        impl->handle(from, to);
    };
    // One catch-all per method: the dispatcher, not the library, knows the routes,
    // so it can tell an unknown path (404) from a known one with another method (405).
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
}

HttpFront::~HttpFront() = default;

bool HttpFront::bind(const std::string& host, int port)
{
    if (port == 0) {
        port = impl_->server.bind_to_any_port(host.c_str());
        impl_->bound = port > 0;
    } else {
        impl_->bound = impl_->server.bind_to_port(host.c_str(), port);
    }
    if (impl_->bound) {
        impl_->address.port = port;
        // The library listens with a queue of five; a page that opens several
        // connections at once, or a burst of callers, would wait a second for a
        // retried connection. Listening again only lengthens the queue.
        ::listen(impl_->listening_socket, SOMAXCONN);
    }
    return impl_->bound;
}

int HttpFront::port() const
{
    return impl_->address.port;
}

bool HttpFront::run()
{
    return impl_->bound && impl_->server.listen_after_bind();
}

bool HttpFront::is_running() const
{
    return impl_->server.is_running();
}

void HttpFront::stop()
{
    impl_->server.stop();
}

}  // namespace qm
