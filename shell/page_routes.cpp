/*
 * Builds the answers for the page itself, its icon, its static files and the short page that
 * stands in for a navigation from another site. Static files pass two stages: the requested name
 * is first confined to the static folder, then the file is checked and read. The two HTML pages
 * are filled from text with a placeholder, and what goes in is HTML-escaped first. No state is
 * kept between calls, so each answer depends only on its arguments and the files on disk at that
 * moment.
 */
#include "shell/page_routes.h"

#include "platform/platform.h"
#include "base/content_types.h"
#include "base/paths.h"

#include <algorithm>
#include <array>

namespace qm {

namespace {

// Covers both kinds of quote, so the result fits inside a quoted attribute as well as in element
// text. Each input byte is looked at once, so the '&' of an entity just written is not escaped
// again: "a&b" gives "a&amp;b". UTF-8 bytes pass through unchanged.
std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Takes the path as given, so a path that comes from a request has to go through inside() first.
http::Response file_answer(const std::filesystem::path& file, std::string_view content_type)
{
    // With an error code the check does not throw: a missing file, a folder or a failed lookup all
    // end as 404.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return http::Response::not_found();
    }
    http::Response response;
    response.content_type = content_type;
    response.body = platform::read_whole_file(file);
    // The page's resources change with the program; the browser asks again each time.
    response.set_header("Cache-Control", "no-cache");
    return response;
}

// The file below `folder` that `relative` names, or nothing when it would lead
// outside the folder.
std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, std::string_view relative)
{
    const std::filesystem::path named = path_from_utf8(relative);
    // An absolute right-hand side would replace `base` in `base / named` below: "/static//etc/x"
    // leaves "/etc/x" here. A Windows name such as "C:x" is not absolute, yet its root name can do
    // the same, hence the separate test.
    if (relative.empty() || named.is_absolute() || named.has_root_name()) {
        return std::nullopt;
    }
    // Refuses dot parts even when they would stay inside, so "a/../b.css" is not found although
    // "b.css" may exist.
    for (const auto& part : named) {
        if (part == ".." || part == ".") {
            return std::nullopt;
        }
    }
    // Both sides are resolved through symbolic links, so that the comparison below is between real
    // locations. The weak form accepts a target that does not exist, which file_answer then turns
    // into 404.
    std::error_code error;
    const auto base = std::filesystem::weakly_canonical(folder, error);
    if (error) {
        return std::nullopt;
    }
    const auto target = std::filesystem::weakly_canonical(base / named, error);
    if (error) {
        return std::nullopt;
    }
    // A link in the folder that points elsewhere gives a relative path beginning with "..", and a
    // target on another root gives an empty one.
    const auto rest = target.lexically_relative(base);
    if (rest.empty() || *rest.begin() == "..") {
        return std::nullopt;
    }
    return target;
}

// `text` as a URL writes it, each byte but the unreserved ones and `also` as "%XX".
std::string percent_encoded(std::string_view text, std::string_view also)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // ASCII alone, whatever the locale says of other bytes.
    const auto unreserved = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    std::string out;
    for (const char c : text) {
        // The cast matters where char is signed: a negative value would index outside `digits`.
        // Byte 0xD7 gives digits[13] and digits[7], so "%D7".
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(c) || also.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

// The request's own address, written again from its decoded path and parameters.
std::string address_of(const http::Request& request)
{
    // The slash stays as it is so that the path keeps its segments; in names and values it becomes
    // "%2F".
    std::string address = percent_encoded(request.path, "/");
    char between = '?';
    for (const auto& [name, value] : request.params) {
        address += between;
        // A parameter "q" with the value "a b&c" becomes "q=a%20b%26c". A literal '+' goes out as
        // "%2B", since query decoding would read a bare one as a blank.
        address += percent_encoded(name, "") + "=" + percent_encoded(value, "");
        between = '&';
    }
    return address;
}

// Sent as it stands apart from the address mark, which continue_here looks for letter by letter,
// blanks included. An inline style or a script added here would be blocked by the policy set
// there.
constexpr std::string_view continue_page = R"(<!DOCTYPE html>
<html lang="he" dir="rtl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>המשך ב־Quillmere</title>
<link rel="icon" href="/favicon.ico">
<link rel="stylesheet" href="/static/app.css">
</head>
<body>
<main class="welcome">
  <div class="welcome-card elsewhere-card">
    <img src="/favicon.ico" alt="" width="48" height="48">
    <h1>המשך ב־Quillmere</h1>
    <p>הדף נפתח מאתר אחר. אם פתחתם אותו בכוונה, המשיכו ב־Quillmere.</p>
    <a id="continue-here" class="primary" href="{{ address }}">פתח ב־Quillmere</a>
  </div>
</main>
</body>
</html>
)";

}  // namespace

// The address is encoded for two layers, first as a URL and then as an attribute value:
// "/?a=1&b=2" is written into the link as "/?a=1&amp;b=2".
http::Response continue_here(const http::Request& request)
{
    constexpr std::string_view mark = "{{ address }}";
    const size_t at = continue_page.find(mark);
    http::Response response;
    response.content_type = html_type;
    response.body = std::string(continue_page.substr(0, at)) + html_escape(address_of(request)) +
                    std::string(continue_page.substr(at + mark.size()));
    // This answer is given at the very address its link leads to, so a stored copy could come up
    // again in place of the real page.
    response.set_header("Cache-Control", "no-store");
    // No script at all; its style and icon are the program's own.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; "
                        "form-action 'none'; frame-ancestors 'self'");
    return response;
}

// Copies the template in stretches up to each match. The title put in is not scanned again, so
// braces within it stay plain text. Blanks and tabs inside the braces are optional:
// "{{app_title}}" is filled too.
std::string render_page(std::string_view page_template, std::string_view app_title)
{
    const std::string value = html_escape(app_title);
    std::string out;
    out.reserve(page_template.size() + value.size());
    size_t at = 0;
    while (at < page_template.size()) {
        const size_t open = page_template.find("{{", at);
        if (open == std::string_view::npos) {
            break;
        }
        size_t k = open + 2;
        const auto skip_blanks = [&] {
            while (k < page_template.size() && (page_template[k] == ' ' || page_template[k] == '\t')) {
                ++k;
            }
        };
        skip_blanks();
        constexpr std::string_view name = "app_title";
        const bool is_variable = page_template.substr(k, name.size()) == name;
        k += name.size();
        skip_blanks();
        // The order of the two tests matters: near the end of the template `k` may already lie
        // past it, where substr would throw, but not when the name has matched.
        if (is_variable && page_template.substr(k, 2) == "}}") {
            out.append(page_template.substr(at, open - at));
            out += value;
            at = k + 2;
        } else {
            // Any other "{{" is copied as it is and the search goes on right behind it, so every
            // turn moves forward by at least two characters.
            out.append(page_template.substr(at, open + 2 - at));
            at = open + 2;
        }
    }
    out.append(page_template.substr(std::min(at, page_template.size())));
    return out;
}

// The template is read for every request, so a changed file shows at the next load.
http::Response home(const PageResources& page, const http::Request& /*request*/)
{
    // A missing template throws here and the dispatcher answers 500.
    const std::string page_template = platform::read_whole_file(page.template_dir / "index.html");
    http::Response response;
    response.content_type = html_type;
    response.body = render_page(page_template, page.title);
    response.set_header("Cache-Control", "no-cache");
    // Only the page's own files run, style it and are framed in it, and only the page
    // itself may frame it: another site's page cannot show it and act through it.
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
                        "font-src 'self'; connect-src 'self'; worker-src 'self'; frame-src 'self'; "
                        "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'");
    return response;
}

// The file name is fixed here and nothing of the request enters the path, so inside() is not
// needed.
http::Response favicon(const PageResources& page, const http::Request& /*request*/)
{
    return file_answer(page.static_dir / "app_icon.ico", page_file_type("app_icon.ico"));
}

http::Response static_file(const PageResources& page, const http::Request& request)
{
    constexpr std::string_view prefix = "/static/";
    // The route is registered as a prefix, so the path begins with "/static/" and substr stays in
    // range. For "/static/" alone the rest is empty, which inside() refuses.
    auto file = inside(page.static_dir, std::string_view(request.path).substr(prefix.size()));
    if (!file) {
        return http::Response::not_found();
    }
    return file_answer(*file, page_file_type(*file));
}

}  // namespace qm
