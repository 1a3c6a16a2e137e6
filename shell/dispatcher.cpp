#include "shell/dispatcher.h"

#include "base/content_types.h"
#include "base/database.h"
#include "base/text.h"
#include "platform/type_names.h"
#include "shell/page_routes.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <typeinfo>

namespace qm {

namespace {

bool path_matches(const http::Route& route, std::string_view path)
{
    // A path shorter than the prefix is compared whole and so does not match: for a route
    // "/files/", "/files/a" matches and "/files" does not.
    if (route.match == http::PathMatch::Prefix) {
        return path.substr(0, route.path.size()) == route.path;
    }
    return path == route.path;
}

bool method_matches(const http::Route& route, std::string_view method)
{
    switch (route.method) {
    case http::Method::Get:
        // HEAD is let through to a GET route only when that route is ReadOnly, so a HEAD cannot
        // set off a GET that has effects. Method names are compared with their case, so "get"
        // matches nothing.
        return method == "GET" || (method == "HEAD" && route.effect == http::Effect::ReadOnly);
    case http::Method::Post:
        return method == "POST";
    }
    return false;
}

// A request that names another host may come from a page of another site whose
// name was pointed at this machine (DNS rebinding): it is not answered.
bool names_this_server(const http::Request& request, const ServedAddress& address)
{
    auto host = request.header("Host");
    if (!host) {
        return false;
    }
    const std::string port = ":" + std::to_string(address.port);
    // The port must be there: with port 5000, "LocalHost:5000" passes, while "localhost" alone or
    // another name for the same machine is refused.
    const std::string name = ascii_lower(trim_blanks(*host));
    return name == "127.0.0.1" + port || name == "localhost" + port;
}

// Browsers say where a request comes from; a call made by another site's page must
// not end the program, open dialogs, start scans or read files.
bool comes_from_elsewhere(const http::Request& request, const ServedAddress& address)
{
    if (auto site = request.header("Sec-Fetch-Site")) {
        const std::string value = ascii_lower(trim_blanks(*site));
        // A site does not take in the port, so a page on another port of localhost counts as
        // "same-site" though it is not this program's page. Other values, such as "same-origin" or
        // "none", go on to the Origin check.
        if (value == "cross-site" || value == "same-site") {
            return true;
        }
    }
    if (auto origin = request.header("Origin")) {
        const std::string port = ":" + std::to_string(address.port);
        const std::string value = ascii_lower(trim_blanks(*origin));
        // Scheme, host and port must all agree, so the "null" a browser sends for an opaque origin
        // counts as elsewhere. A request with neither header does not.
        return value != "http://127.0.0.1" + port && value != "http://localhost" + port;
    }
    return false;
}

// A document that another site's page opened (a link, a form, window.open, a
// redirect), in a tab or a frame. Same-site is another port of this host. Older
// browsers, which send no Sec-Fetch-Site, are taken at their word as before.
bool navigated_from_elsewhere(const http::Request& request)
{
    const auto site = request.header("Sec-Fetch-Site");
    if (!site) {
        return false;
    }
    const std::string from = ascii_lower(trim_blanks(*site));
    if (from != "cross-site" && from != "same-site") {
        return false;
    }
    const auto mode = request.header("Sec-Fetch-Mode");
    const auto destination = request.header("Sec-Fetch-Dest");
    return (mode && ascii_lower(trim_blanks(*mode)) == "navigate") ||
           (destination && ascii_lower(trim_blanks(*destination)) == "document");
}

bool is_page(const http::Response& response)
{
    std::string_view type = response.content_type;
    type = type.substr(0, type.find(';'));
    return ascii_lower(trim_blanks(type)) == "text/html";
}

// A NUL would cut a text short wherever it reaches the system (a path ending in
// "%00.pdf" would name another file), so no text of a request may hold one.
bool holds_nul(const http::Request& request)
{
    const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    const auto field_has_nul = [&](const auto& field) { return has_nul(field.first) || has_nul(field.second); };
    return has_nul(request.path) || std::any_of(request.params.begin(), request.params.end(), field_has_nul) ||
           std::any_of(request.headers.begin(), request.headers.end(), field_has_nul);
}

bool is_json_media_type(const std::optional<std::string>& content_type)
{
    if (!content_type) {
        return false;
    }
    std::string_view value = *content_type;
    // Parameters are cut off before the comparison: "application/json; charset=utf-8" leaves
    // "application/json". Without a semicolon find gives npos and the whole value stays.
    value = value.substr(0, value.find(';'));
    return ascii_lower(trim_blanks(value)) == json_type;
}

void report_failure(const http::Request& request, std::string_view what)
{
    std::cerr << "quillmere: " << request.method << " " << request.path << " failed: " << what << std::endl;
}

http::Response run_handler(const http::Route& route, const http::Request& request)
{
    try {
        return route.handler(request);
    } catch (const db::StoreUnavailable&) {
        // The database cannot be used now; the program said why once, and the page tries again.
        auto response = http::Response::status_answer("unavailable");
        response.status = 503;
        return response;
    } catch (const std::exception& error) {
        report_failure(request, platform::readable_type_name(typeid(error)) + ": " + error.what());
    } catch (...) {
        const std::type_info* type = platform::current_exception_type();
        report_failure(request, type != nullptr ? platform::readable_type_name(*type) : "unknown exception");
    }
    return http::Response::text(500, "Internal Server Error");
}

}  // namespace

http::Response dispatch(std::span<const http::Route> routes, http::Request& request, const ServedAddress& address)
{
    if (holds_nul(request)) {
        return http::Response::text(400, "Bad Request");
    }
    if (!names_this_server(request, address)) {
        return http::Response::text(403, "Forbidden");
    }

    const http::Route* found = nullptr;
    std::string allowed;
    for (const auto& route : routes) {
        if (!path_matches(route, request.path)) {
            continue;
        }
        if (method_matches(route, request.method)) {
            found = &route;
            break;
        }
        allowed = route.method == http::Method::Get ? "GET" : "POST";
        if (route.method == http::Method::Get && route.effect == http::Effect::ReadOnly) {
            allowed += ", HEAD";
        }
    }
    if (found == nullptr) {
        if (allowed.empty()) {
            return http::Response::not_found();
        }
        auto response = http::Response::text(405, "Method Not Allowed");
        response.set_header("Allow", allowed);
        return response;
    }

    if (found->callers == http::Callers::PageOnly && comes_from_elsewhere(request, address)) {
        return http::Response::text(403, "Forbidden");
    }

    if (found->method == http::Method::Post) {
        if (!is_json_media_type(request.header("Content-Type"))) {
            return http::Response::text(415, "Unsupported Media Type");
        }
        auto body = parse_json_document(request.body);
        if (!body) {
            return http::Response::text(400, "Bad Request");
        }
        request.json = std::move(*body);
    }

    auto response = run_handler(*found, request);
    // A page of the program runs its scripts in the program's origin, where they read
    // files and record what is read: one that another site opened is shown only once
    // the user asks for it here. Only routes open to any site get this far for such a
    // request, and those only read the page's own files.
    if (is_page(response) && navigated_from_elsewhere(request)) {
        return continue_here(request);
    }
    return response;
}

}  // namespace qm
