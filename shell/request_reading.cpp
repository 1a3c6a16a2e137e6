/*
 * Converts the HTTP library's request into the program's own, copying most fields but splitting
 * the query anew from the target.
 */
#include "shell/request_reading.h"

#include "base/escapes.h"

#include <utility>

namespace qm {

http::Fields query_parameters(std::string_view target)
{
    http::Fields params;
    const auto query_start = target.find('?');
    if (query_start == std::string_view::npos) {
        return params;
    }
    std::string_view query = target.substr(query_start + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        // The rest is cut off before the empty check, so that `continue` still moves forward.
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.empty()) {
            continue;
        }
        // Only the first '=' separates, and decoding comes after splitting, so an encoded
        // separator stays in its value: "a=1&&b=x%3Dy&c" gives a as "1", b as "x=y" and c as an
        // empty text.
        const auto equals = pair.find('=');
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        params.emplace_back(percent_decoded(pair.substr(0, equals), Plus::Blank), percent_decoded(value, Plus::Blank));
    }
    return params;
}

http::Request to_request(const httplib::Request& from, std::string body)
{
    http::Request request;
    request.method = from.method;
    request.path = from.path;
    request.params = query_parameters(from.target);
    request.headers.assign(from.headers.begin(), from.headers.end());
    request.body = std::move(body);
    return request;
}

}  // namespace qm
