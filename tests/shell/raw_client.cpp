/*
 * Sends bytes to a loopback port unchanged and cuts the replies out of the returned stream. All
 * reading goes through receive(), which appends to `inbox_` and sets `ended_` once the stream is
 * over; send(), answer() and ends_within() share both. Bytes read during a send or beyond one
 * answer therefore stay in `inbox_` for the next answer(). Waits are bounded by a deadline fixed
 * at the start of the call, so slow, piecemeal traffic does not extend them.
 */
#include "tests/shell/raw_client.h"

#include "tests/shell/loopback.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qm::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A deadline already passed gives 0, not a negative wait: 5 ms too late yields 0 ms, which makes
// the wait a mere poll.
std::chrono::milliseconds left_until(Clock::time_point until)
{
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()),
                    std::chrono::milliseconds(0));
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string RawAnswer::header(const std::string& lower_name) const
{
    const auto found = headers.find(lower_name);
    return found == headers.end() ? std::string() : found->second;
}

RawConnection::RawConnection(int port)
{
    const auto connected = connect_to_loopback(Family::V4, port);
    if (!connected) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    socket_ = *connected;
}

RawConnection::~RawConnection()
{
    platform::close_socket(socket_);
}

bool RawConnection::send(std::string_view bytes)
{
    using platform::Readiness;
    // One deadline covers the whole send, however many pieces it takes.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!bytes.empty() && !ended_) {
        // What the server answers meanwhile is taken in, so that it never waits on us.
        if (platform::wait_until(socket_, Readiness::Readable, std::chrono::milliseconds(0)) &&
            !receive(Clock::now())) {
            return false;
        }
        // Waiting at most 10 ms at a time returns control to the read above; a longer wait could
        // leave both sides with full buffers, each waiting for the other to read.
        if (!platform::wait_until(socket_, Readiness::Writable, std::min(left_until(until), std::chrono::milliseconds(10)))) {
            if (Clock::now() >= until) {
                return false;
            }
            continue;
        }
        const auto n = platform::send_now(socket_, bytes.data(), bytes.size());
        if (n < 0) {
            return false;
        }
        // A write may take only part of the bytes; the rest goes out in later passes.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return bytes.empty();
}

// True only when bytes were added to `inbox_`. False has two meanings that callers tell apart by
// `ended_`: still false after a timeout, true once the stream is over.
bool RawConnection::receive(Clock::time_point until)
{
    if (!platform::wait_until(socket_, platform::Readiness::Readable, left_until(until))) {
        return false;
    }
    char buffer[16 * 1024];
    const auto n = platform::receive_now(socket_, buffer, sizeof(buffer));
    if (n > 0) {
        inbox_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // Readable with nothing to read: the end of the stream, or a failed connection.
    ended_ = true;
    return false;
}

std::optional<RawAnswer> RawConnection::answer(std::chrono::milliseconds timeout)
{
    const auto until = Clock::now() + timeout;
    for (;;) {
        const size_t head_end = inbox_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            RawAnswer answer;
            // Keeps the line break of the last header, so the search for a line's end in the loop
            // below succeeds for each line.
            const std::string head = inbox_.substr(0, head_end + 2);
            // The three characters after the first space: "HTTP/1.1 200 OK" gives 200.
            answer.status = std::atoi(head.substr(head.find(' ') + 1, 3).c_str());
            for (size_t at = head.find("\r\n") + 2; at < head.size();) {
                const size_t end = head.find("\r\n", at);
                const std::string line = head.substr(at, end - at);
                const size_t colon = line.find(':');
                const size_t value_at = line.find_first_not_of(' ', colon + 1);
                answer.headers[lower(line.substr(0, colon))] =
                    value_at == std::string::npos ? std::string() : line.substr(value_at);
                at = end + 2;
            }
            // The leading "0" lets a missing header parse as 0, while "12" becomes "012" and still
            // reads as 12.
            const size_t length = std::stoul("0" + answer.header("content-length"));
            // The 4 is the blank line's "\r\n\r\n". While the body is incomplete nothing is
            // erased, and the head is parsed afresh after the next read.
            if (inbox_.size() >= head_end + 4 + length) {
                answer.body = inbox_.substr(head_end + 4, length);
                inbox_.erase(0, head_end + 4 + length);
                return answer;
            }
        }
        // Tested only after parsing, so an answer already complete in `inbox_` is returned even
        // when the connection has ended.
        if (ended_ || Clock::now() >= until) {
            return std::nullopt;
        }
        receive(until);
    }
}

bool RawConnection::ends_within(std::chrono::milliseconds timeout)
{
    const auto until = Clock::now() + timeout;
    while (!ended_ && Clock::now() < until) {
        receive(until);
    }
    return ended_;
}

std::string raw_request(std::string_view method, std::string_view target, int port,
                        const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body)
{
    // No Content-Length is added for `body`; a caller that wants one passes it in `headers`.
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    return text + "\r\n" + std::string(body);
}

int heartbeat_status(int port, std::chrono::milliseconds timeout)
{
    try {
        RawConnection connection(port);
        if (!connection.send(raw_request("GET", "/heartbeat", port))) {
            return 0;
        }
        const auto answer = connection.answer(timeout);
        return answer ? answer->status : 0;
    } catch (const std::runtime_error&) {
        return 0;
    }
}

}  // namespace qm::testing
