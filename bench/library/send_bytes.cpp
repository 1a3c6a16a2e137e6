// Answers COUNT requests on 127.0.0.1:PORT, each with SIZE bytes sent through the
// HTTP front's own socket calls (platform/socket_io.h) in blocks of 256 KiB, as
// "/get_result" sends its answer, and nothing else: what sending alone costs on this
// system (or under Wine).
//
// Usage: send_bytes PORT SIZE COUNT (connections that ask nothing do not count)

#include "platform/socket_io.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace qm::platform;

constexpr std::size_t block_bytes = 256 * 1024;
constexpr std::chrono::milliseconds patience{10000};

// Reads up to the end of the request's head; false when the peer went first.
bool read_head(SocketHandle socket)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!wait_until(socket, Readiness::Readable, patience)) {
            return false;
        }
        const auto got = receive_now(socket, buffer, sizeof(buffer));
        if (got <= 0) {
            return false;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool send_all(SocketHandle socket, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto sent = send_now(socket, data, size);
        if (sent < 0) {
            return false;
        }
        if (sent == 0 && !wait_until(socket, Readiness::Writable, patience)) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// False for a connection that asked nothing (a check that the port is open).
bool answer(SocketHandle socket, std::size_t size, const std::vector<char>& block)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    const bool asked = read_head(socket);
    bool going = asked && send_all(socket, head.data(), head.size());
    for (std::size_t left = size; going && left > 0;) {
        const std::size_t part = left < block.size() ? left : block.size();
        going = send_all(socket, block.data(), part);
        left -= part;
    }
    shut_down(socket, Ending::Sending);
    close_socket(socket);
    return asked;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: send_bytes PORT SIZE COUNT\n", stderr);
        return 2;
    }
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    const long count = std::atol(argv[3]);
    const std::vector<char> block(block_bytes, 'x');
    try {
        const Listening listening = listen_on("127.0.0.1", std::atoi(argv[1]));
        for (long served = 0; served < count;) {
            const Accepted accepted = accept_connection(listening.socket);
            if (accepted.outcome == AcceptOutcome::Closed) {
                return 1;
            }
            if (accepted.outcome == AcceptOutcome::Connection && answer(accepted.socket, size, block)) {
                ++served;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "send_bytes: %s\n", error.what());
        return 1;
    }
    return 0;
}
