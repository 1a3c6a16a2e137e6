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

}  // namespace qm::http
