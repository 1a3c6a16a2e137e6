#pragma once
// The program's own view of HTTP: requests as the handlers see them and the answers
// they give. Only the front (http_front.cpp) knows the HTTP library behind it.

#include "base/json_text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // as sent: "GET", "HEAD", "POST", ...
    std::string path;    // percent-decoded
    Fields params;       // percent-decoded query parameters, in the order sent
    Fields headers;
    std::string body;
    Json json;           // a POST route's body, parsed and checked before its handler runs

    // The first value of a query parameter; an absent one reads as empty.
    std::string param(std::string_view name) const;
    // A parameter that counts what to answer: decimal digits naming 1 to `most`, or
    // `absent` when it is not given; nullopt when it is given otherwise.
    [[nodiscard]] std::optional<size_t> count_param(std::string_view name, size_t absent, size_t most) const;
    std::optional<std::string> header(std::string_view name) const;  // names are case-blind
};

// Writes the next piece of a streamed body; false when the peer has gone.
using ChunkWriter = std::function<bool(const char* data, size_t size)>;

// A body produced while it is sent, so that large files never sit in memory.
struct Stream {
    uint64_t length = 0;
    // Writes `length` bytes starting at `offset`; false when the body cannot be finished.
    std::function<bool(uint64_t offset, uint64_t length, const ChunkWriter& write)> produce;
};

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    Fields headers;
    std::optional<Stream> stream;  // when set, sent instead of `body`

    void set_header(std::string name, std::string value);

    static Response json(const Json& value);             // the answer text form, status 200
    static Response text(int status, std::string body);  // text/plain in UTF-8
    static Response not_found();
    static Response status_answer(std::string_view status);  // {"status": ...}
};

// Whether an If-None-Match value ("*" or a list of tags) names `tag`, compared
// weakly as the header asks.
bool tag_list_matches(std::string_view list, std::string_view tag);

}  // namespace qm::http
