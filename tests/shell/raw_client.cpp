#include "tests/shell/raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace qm::testing {

namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

std::string lower(std::string text)
{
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
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawConnection::~RawConnection()
{
    ::close(fd_);
}

bool RawConnection::send(std::string_view bytes)
{
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!bytes.empty() && !ended_) {
        pollfd entry{fd_, POLLIN | POLLOUT, 0};
        if (::poll(&entry, 1, left_ms(until)) <= 0) {
            return false;
        }
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receive(Clock::now())) {
            return false;
        }
        if ((entry.revents & POLLOUT) != 0) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
    }
    return bytes.empty();
}

bool RawConnection::receive(Clock::time_point until)
{
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, left_ms(until)) <= 0) {
        return false;
    }
    char buffer[16 * 1024];
    const auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n > 0) {
        inbox_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
    }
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
            const std::string head = inbox_.substr(0, head_end + 2);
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
            const size_t length = std::stoul("0" + answer.header("content-length"));
            if (inbox_.size() >= head_end + 4 + length) {
                answer.body = inbox_.substr(head_end + 4, length);
                inbox_.erase(0, head_end + 4 + length);
                return answer;
            }
        }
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
