#include "shell/second_start.h"

#include "base/json_text.h"
#include "platform/platform.h"
#include "shell/address.h"

#include <httplib.h>

#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace qm {

namespace {

// The body of a 200 answer to "/whoami", when it came whole within the limits.
std::optional<std::string> ask(const std::string& host, int port, const QuestionLimits& limits)
{
    httplib::Client client(host, port);
    client.set_connection_timeout(limits.time);
    client.set_read_timeout(limits.time);
    client.set_write_timeout(limits.time);
    std::string body;
    bool too_long = false;
    const auto result = client.Get(
        "/whoami", [](const httplib::Response& response) { return response.status == 200; },
        [&](const char* data, size_t length) {
            too_long = body.size() + length > limits.body_bytes;
            if (!too_long) {
                body.append(data, length);
            }
            return !too_long;
        });
    if (!result || result->status != 200 || too_long) {
        return std::nullopt;
    }
    return body;
}

}  // namespace

http::Response whoami(const http::Request&)
{
    return http::Response::json(Json{{"program", program_name}});
}

Listener who_listens(const std::string& host, int port, const QuestionLimits& limits)
{
    // The question runs on a thread of its own so that it has one deadline however
    // slowly the peer answers (the client's own timeouts bound each wait, not their
    // sum). Past the deadline it is left behind, for the process ends soon after.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    try {
        std::thread([answer, host, port, limits] {
            try {
                answer->set_value(ask(host, port, limits));
            } catch (const std::exception&) {
                answer->set_value(std::nullopt);
            }
        }).detach();
    } catch (const std::system_error&) {
        return Listener::Other;
    }
    if (future.wait_for(limits.time) != std::future_status::ready) {
        return Listener::Other;
    }
    const auto body = future.get();
    const auto said = body ? parse_json_document(*body) : std::nullopt;
    if (!said || !said->is_object()) {
        return Listener::Other;
    }
    const auto name = said->find("program");
    return name != said->end() && *name == program_name ? Listener::Quillmere : Listener::Other;
}

void end_if_quillmere_serves()
{
    // The page is served already: it is opened at once, and before the process ends.
    if (who_listens(served_host, served_port) == Listener::Quillmere) {
        platform::open_url(page_address, platform::UrlOpening::Asked);
        // Ended at once, as nothing of this start is to be kept.
        platform::exit_now(1);
    }
}

void end_second_start()
{
    end_if_quillmere_serves();
    // Ended at once, as a question left behind may still be running.
    platform::exit_now(1);
}

}  // namespace qm
