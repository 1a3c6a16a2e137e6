#include "library/cover_routes.h"

#include "base/base64.h"
#include "base/content_types.h"
#include "base/paths.h"
#include "library/route_values.h"

#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

namespace qm::library {

namespace {

constexpr int64_t max_pages = std::numeric_limits<int32_t>::max();

http::Response bad_request()
{
    return http::Response::text(400, "Bad Request");
}

// The content type of a cover's bytes, told by their first bytes; null for anything else.
const char* image_type(std::string_view bytes)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") {
        return "image/jpeg";
    }
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
        return "image/webp";
    }
    return nullptr;
}

// A strong tag: a cover is drawn from one version of a file, named by its size and time.
std::string cover_tag(const FileDetail& detail)
{
    char text[48];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(detail.size),
                  static_cast<unsigned long long>(detail.modified_ms));
    return text;
}

// The details' "size" or "modified" array.
template <class Member>
void append_array(std::string& out, const LibraryDetails& details, Member member)
{
    out += '[';
    for (size_t i = 0; i < details.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        append_number(out, details[i].*member);
    }
    out += ']';
}

// Why a file has no cover, in "/file_details" and "/save_file_details"; Unexplained is
// `false` in the one and never taken by the other.
constexpr std::pair<CoverOutcome, std::string_view> outcome_names[] = {
    {CoverOutcome::NotDrawn, "not_drawn"},
    {CoverOutcome::Protected, "protected"},
    {CoverOutcome::Damaged, "damaged"},
    {CoverOutcome::NotPdf, "not_pdf"},
};

void append_outcome(std::string& out, CoverOutcome outcome)
{
    if (outcome == CoverOutcome::Drawn || outcome == CoverOutcome::Unexplained) {
        out += outcome == CoverOutcome::Drawn ? "true" : "false";
        return;
    }
    for (const auto& [named, name] : outcome_names) {
        if (named == outcome) {
            append_string(out, name);
        }
    }
}

// The outcome a body gives for a file without a cover: NotDrawn when it names none;
// nullopt when it names one this program does not know.
std::optional<CoverOutcome> outcome_in(const Json& object)
{
    auto it = object.find("unreadable");
    if (it == object.end()) {
        return CoverOutcome::NotDrawn;
    }
    if (it->is_string()) {
        for (const auto& [outcome, name] : outcome_names) {
            if (outcome != CoverOutcome::NotDrawn && it->get_ref<const std::string&>() == name) {
                return outcome;
            }
        }
    }
    return std::nullopt;
}

// The "known" array: the rows of files under the roots that are as they were when they
// were saved.
void append_known(std::string& out, const DetailsNow& now, CoverStore& store)
{
    const LibraryDetails& details = *now.details;
    out += '[';
    bool first = true;
    store.for_each([&](const LearnedFile& file) {
        const auto index = details.find(file.path);
        if (!index || details[*index] != file.detail || !now.under_roots(file.path)) {
            return;
        }
        out += first ? "[" : ",[";
        first = false;
        append_number(out, *index);
        out += ',';
        append_number(out, file.pages);
        out += ',';
        append_string(out, file.title);
        out += ',';
        append_string(out, file.author);
        out += ',';
        append_outcome(out, file.outcome);
        out += ']';
    });
    out += ']';
}

// The cover a body carries: its bytes, or none when it says the page could not draw one;
// nullopt when it carries neither.
std::optional<std::optional<std::string>> cover_in(const Json& object)
{
    auto it = object.find("cover");
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_null()) {
        return std::optional<std::string>();
    }
    // Checked before it is decoded, so that no large text is decoded only to be refused.
    if (!it->is_string() || it->get_ref<const std::string&>().size() > (max_cover_bytes + 2) / 3 * 4) {
        return std::nullopt;
    }
    auto bytes = base64_decoded(it->get_ref<const std::string&>());
    if (!bytes || bytes->size() > max_cover_bytes || image_type(*bytes) == nullptr) {
        return std::nullopt;
    }
    return std::optional<std::string>(std::move(*bytes));
}

std::optional<LearnedFile> learned_in(const Json& body)
{
    if (!body.is_object()) {
        return std::nullopt;
    }
    auto file = named_file_in(body);
    auto pages = whole_number(body, "pages", 0, max_pages);
    const std::string* title = text_in(body, "title", max_text_bytes);
    const std::string* author = text_in(body, "author", max_text_bytes);
    auto cover = cover_in(body);
    if (!file || !pages || title == nullptr || author == nullptr || !cover) {
        return std::nullopt;
    }
    // Why there is no cover is said only of a file without one.
    auto outcome = *cover ? std::optional(CoverOutcome::Drawn) : outcome_in(body);
    if (!outcome || (*cover && body.contains("unreadable"))) {
        return std::nullopt;
    }
    return LearnedFile{std::move(file->path), file->detail, *pages, *title, *author, std::move(*cover), *outcome};
}

}  // namespace

http::Response file_details(LibraryService& library, CoverStore& store, const http::Request&)
{
    // Reads the index file when no library is in memory, which starts its pass.
    library.current();
    const DetailsNow now = library.details();
    std::string out = "{";
    if (append_unready(out, now)) {
        const LibraryDetails& details = *now.details;
        out.reserve(details.size() * 24);
        out += R"("files":)";
        append_number(out, static_cast<int64_t>(details.size()));
        out += R"(,"known":)";
        append_known(out, now, store);
        out += R"(,"library":)";
        append_string(out, now.library_token);
        out += R"(,"modified":)";
        append_array(out, details, &FileDetail::modified_ms);
        out += R"(,"online_only":[)";
        for (size_t i = 0; i < details.online_only().size(); ++i) {
            if (i != 0) {
                out += ',';
            }
            append_number(out, details.online_only()[i]);
        }
        out += ']';
        out += R"(,"size":)";
        append_array(out, details, &FileDetail::size);
        out += R"(,"state":"ready")";
    }
    out += "}\n";
    http::Response answer;
    answer.content_type = json_type;
    answer.body = std::move(out);
    return answer;
}

http::Response save_file_details(LibraryService& library, CoverStore& store, const http::Request& request)
{
    auto learned = learned_in(request.json);
    if (!learned) {
        return bad_request();
    }
    if (!is_current(library.details(), NamedFile{learned->path, learned->detail})) {
        return bad_request();
    }
    store.save(*learned);
    return http::Response::status_answer("saved");
}

http::Response cover(LibraryService& library, CoverStore& store, const http::Request& request)
{
    const std::string path = request.param("path");
    if (!fits_a_path(path)) {
        return bad_request();
    }
    const DetailsNow now = library.details();
    if (!now.under_roots(path)) {
        return http::Response::not_found();
    }
    auto found = store.cover(path);
    if (!found) {
        return http::Response::not_found();
    }
    if (now.state == DetailsState::Ready) {
        const auto index = now.details->find(path);
        if (!index || (*now.details)[*index] != found->detail) {
            return http::Response::not_found();
        }
    }
    http::Response answer;
    const std::string tag = cover_tag(found->detail);
    answer.set_header("ETag", tag);
    answer.set_header("Cache-Control", "no-cache");
    if (auto list = request.header("If-None-Match"); list && http::tag_list_matches(*list, tag)) {
        answer.status = 304;
        return answer;
    }
    const char* type = image_type(found->image);
    answer.content_type = type != nullptr ? type : unknown_type;
    answer.body = std::move(found->image);
    return answer;
}

}  // namespace qm::library
