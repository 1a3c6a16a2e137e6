/*
 * Looks up a request's parameters and headers and builds the common answers, with header names
 * matched regardless of case on both the request and the response side.
 */
#include "shell/http.h"

#include <algorithm>
#include <cctype>

namespace qm::http {

namespace {

bool same_name(std::string_view a, std::string_view b)
{
    // Passing both ends makes names of different lengths unequal, so "Content" never matches
    // "Content-Type".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts keep bytes above 0x7f from reaching tolower as negative values, which is
        // undefined.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// Names match exactly, the first duplicate wins, and a missing parameter looks the same as an
// empty one.
std::string Request::param(std::string_view name) const
{
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

std::optional<std::string> Request::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

void Response::set_header(std::string name, std::string value)
{
    for (auto& field : headers) {
        if (same_name(field.first, name)) {
            // The name keeps its earlier spelling; only the value changes.
            field.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

Response Response::json(const Json& value)
{
    // The status stays at the default a Response starts with.
    Response response;
    response.content_type = "application/json";
    response.body = json_text(value, JsonStyle::Answer);
    return response;
}

Response Response::text(int status, std::string body)
{
    Response response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(body);
    return response;
}

Response Response::not_found()
{
    return text(404, "Not Found");
}

Response Response::status_answer(std::string_view status)
{
    return json(Json{{"status", status}});
}

}  // namespace qm::http
