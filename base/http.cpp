#include "base/http.h"

#include "base/content_types.h"
#include "base/text.h"

#include <algorithm>
#include <cctype>

namespace qm::http {

std::string Request::param(std::string_view name) const
{
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

std::optional<size_t> Request::count_param(std::string_view name, size_t absent, size_t most) const
{
    const std::string given = param(name);
    if (given.empty()) {
        return absent;
    }
    const auto number = decimal_number(given);
    if (!number || *number == 0 || *number > most) {
        return std::nullopt;
    }
    return static_cast<size_t>(*number);
}

std::optional<std::string> Request::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equal_ascii_case_blind(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

void Response::set_header(std::string name, std::string value)
{
    // Only the first field of that name is overwritten; it keeps its place and the spelling of its
    // name.
    for (auto& field : headers) {
        if (equal_ascii_case_blind(field.first, name)) {
            field.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

Response Response::json(const Json& value)
{
    Response response;
    response.content_type = json_type;
    response.body = json_text(value, JsonStyle::Answer);
    return response;
}

Response Response::text(int status, std::string body)
{
    Response response;
    response.status = status;
    response.content_type = text_type;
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

namespace {

std::string_view without_weakness(std::string_view tag)
{
    if (tag.substr(0, 2) == "W/") {
        tag.remove_prefix(2);
    }
    return tag;
}

}  // namespace

bool tag_list_matches(std::string_view list, std::string_view tag)
{
    list = trim_blanks(list);
    if (list == "*") {
        return true;
    }
    tag = without_weakness(tag);
    while (!list.empty()) {
        // The last piece has no comma: npos makes substr take the whole rest, which is compared
        // before the loop ends. With the list "a", W/"b" and the tag "b", the second piece loses
        // its blank and its W/ and matches.
        const size_t comma = list.find(',');
        if (without_weakness(trim_blanks(list.substr(0, comma))) == tag) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace qm::http
