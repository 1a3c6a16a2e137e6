/*
 * Checks the requests that save, list and search page texts, passes the good ones to PageTexts and
 * writes the answers. A save is tested member by member and against the library's present details
 * before anything is stored, so a refusal leaves the stored text as it was. The status and search
 * answers are built as JSON strings by hand, and both compare what PageTexts holds with one
 * snapshot of the library's details, dropping files that have since changed or lie under no root.
 */
#include "library/page_text_routes.h"

#include "base/content_types.h"
#include "base/text.h"
#include "base/utf8.h"
#include "library/route_values.h"

#include <limits>
#include <string>

namespace qm::library {

namespace {

constexpr size_t default_matches = 20;

http::Response bad_request()
{
    return http::Response::text(400, "Bad Request");
}

http::Response json_answer(std::string body)
{
    http::Response answer;
    answer.content_type = json_type;
    answer.body = std::move(body);
    return answer;
}

// The members a body may hold, for each outcome: anything else refuses it.
bool holds_only(const Json& body, std::initializer_list<const char*> keys)
{
    // Only an unexpected member fails here; a missing one passes and is left to the caller's own
    // lookups.
    for (const auto& member : body.items()) {
        const std::string& key = member.key();
        if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) == keys.end()) {
            return false;
        }
    }
    return true;
}

// Gives nullopt when "pages" is missing, is no array or breaks a limit; an empty array is valid
// and gives an empty vector.
std::optional<std::vector<std::string>> pages_in(const Json& body)
{
    auto it = body.find("pages");
    if (it == body.end() || !it->is_array() || it->size() > max_piece_pages) {
        return std::nullopt;
    }
    std::vector<std::string> pages;
    pages.reserve(it->size());
    size_t bytes = 0;
    for (const Json& page : *it) {
        if (!page.is_string()) {
            return std::nullopt;
        }
        const auto& text = page.get_ref<const std::string&>();
        bytes += text.size();
        // The sum is tested after each page, so an oversized piece stops at the page that passes
        // the limit: eight pages of 64 KiB make exactly 512 KiB and are taken, a ninth with any
        // text is refused.
        if (text.size() > max_page_text_bytes || bytes > max_piece_text_bytes || !is_valid_utf8(text)) {
            return std::nullopt;
        }
        pages.push_back(text);
    }
    return pages;
}

}  // namespace

http::Response save_file_text(LibraryService& library, CoverStore& covers, PageTexts& texts,
                              const http::Request& request)
{
    const Json& body = request.json;
    if (!body.is_object()) {
        return bad_request();
    }
    auto file = named_file_in(body);
    const std::string* outcome = text_in(body, "outcome", 16);
    if (!file || outcome == nullptr) {
        return bad_request();
    }
    if (*outcome == "no_text" || *outcome == "failed") {
        if (!holds_only(body, {"path", "size", "modified", "outcome"}) || !is_current(library.details(), *file)) {
            return bad_request();
        }
        // Replaces whatever was stored for the path, pages of an unfinished reading included, so a
        // later piece that would continue that reading is out of order.
        texts.mark(file->path, file->detail, *outcome == "failed" ? TextOutcome::Failed : TextOutcome::NoText);
        return http::Response::status_answer("saved");
    }
    if (*outcome != "read" || !holds_only(body, {"path", "size", "modified", "outcome", "first_page", "pages", "last"})) {
        return bad_request();
    }
    auto first_page = whole_number(body, "first_page", 0, max_file_pages);
    auto pages = pages_in(body);
    auto last = body.find("last");
    if (!first_page || !pages || last == body.end() || !last->is_boolean() || !is_current(library.details(), *file)) {
        return bad_request();
    }
    // No more pages than the file has, when the page told how many with its details.
    if (const auto known = covers.pages(file->path, file->detail);
        known && static_cast<uint64_t>(*first_page) + pages->size() > static_cast<uint64_t>(*known)) {
        // With 10 pages known, a piece of 2 from first_page 8 ends at 10 and passes, while one of
        // 3 ends at 11 and is refused. With no count known, this test is skipped.
        return bad_request();
    }
    // The path and the pages are moved out here, so every check that needs them has to come
    // earlier.
    TextPiece piece{std::move(file->path), file->detail, static_cast<uint32_t>(*first_page), std::move(*pages),
                    last->get<bool>()};
    switch (texts.take(std::move(piece))) {
    case PieceTaken::Pending:
        return http::Response::status_answer("pending");
    case PieceTaken::Saved:
        return http::Response::status_answer("saved");
    // Both are decided before PageTexts opens its transaction, so the refusal below leaves the
    // rows untouched.
    case PieceTaken::OutOfOrder:
    case PieceTaken::TooLarge:
        break;
    }
    return bad_request();
}

http::Response text_status(LibraryService& library, PageTexts& texts, const http::Request&)
{
    // Reads the index file when no library is in memory, which starts its pass.
    library.current();
    // One snapshot serves the whole answer, so the indices, the file count and the token all
    // belong to the same library.
    const DetailsNow now = library.details();
    std::string out = "{";
    if (append_unready(out, now)) {
        const LibraryDetails& details = *now.details;
        // Indexed by the outcome's numeric value; the bound on `kind` below keeps an outcome
        // outside the three from writing past the array.
        std::string lists[3];
        texts.for_each([&](std::string_view path, const FileDetail& detail, TextOutcome outcome) {
            const auto index = details.find(path);
            const auto kind = static_cast<size_t>(outcome);
            // `index` must be tested before it is used to look up the detail. A file whose size or
            // time differs is skipped, and so counts as unread.
            if (!index || details[*index] != detail || kind >= std::size(lists) || !now.under_roots(path)) {
                return;
            }
            lists[kind] += lists[kind].empty() ? "" : ",";
            append_number(lists[kind], *index);
        });
        out += R"("failed":[)" + lists[static_cast<size_t>(TextOutcome::Failed)];
        out += R"(],"files":)";
        append_number(out, static_cast<int64_t>(details.size()));
        out += R"(,"library":)";
        append_string(out, now.library_token);
        out += R"(,"no_text":[)" + lists[static_cast<size_t>(TextOutcome::NoText)];
        out += R"(],"read":[)" + lists[static_cast<size_t>(TextOutcome::Read)];
        out += R"(],"state":"ready")";
    }
    // Closes the object in both cases, as append_unready writes into the same string.
    out += "}\n";
    return json_answer(std::move(out));
}

http::Response search_text(LibraryService& library, PageTexts& texts, const SearchBudget& budget,
                           const http::Request& request)
{
    const std::string q = request.param("q");
    const auto limit = request.count_param("limit", default_matches, max_matches);
    if (!limit) {
        return bad_request();
    }
    std::optional<int64_t> after;
    if (const std::string given = request.param("after"); !given.empty()) {
        const auto number = decimal_number(given);
        // Tested before the cast: a larger number would turn negative, and the search finds
        // nothing from a negative position.
        if (!number || *number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return bad_request();
        }
        after = static_cast<int64_t>(*number);
    }
    if (q.size() > max_query_bytes || !is_valid_utf8(q)) {
        return bad_request();
    }
    // A query with no word comes back at once with no matches and an exact total of 0.
    const TextSearch found = texts.search(parse_text_query(q), *limit, budget, after);
    // Taken after the search, so that matches are judged by the library as it is when the answer
    // is written, not as it was when the search began.
    const DetailsNow now = library.details();
    std::string out = "{";
    if (found.stopped_at) {
        // As text: a position may be past what a double holds exactly.
        out += R"("after":")" + std::to_string(*found.stopped_at) + R"(",)";
    }
    out += R"("matches":[)";
    bool first = true;
    for (const TextMatch& match : found.matches) {
        // Skipped matches are not replaced, so an answer may hold fewer than `limit` while "next"
        // and "total" still stand as the search gave them.
        if (!now.under_roots(match.path)) {
            continue;
        }
        std::optional<uint32_t> index;
        if (now.state == DetailsState::Ready) {
            index = now.details->find(match.path);
            // A file changed since it was read waits for the next scan's prune.
            if (!index || (*now.details)[*index] != match.detail) {
                continue;
            }
        }
        // The comma depends on what was written rather than on the loop's position, since earlier
        // matches may have been skipped.
        out += first ? "{" : ",{";
        first = false;
        out += R"("excerpt":[)";
        for (size_t k = 0; k < match.excerpt.size(); ++k) {
            out += k == 0 ? "" : ",";
            append_string(out, match.excerpt[k]);
        }
        out += R"(],"index":)";
        if (index) {
            append_number(out, *index);
        } else {
            out += "null";
        }
        out += R"(,"page":)";
        // Stored pages count from 0, so the file's first page is given as 1.
        append_number(out, int64_t{match.page} + 1);
        out += R"(,"path":)";
        append_string(out, match.path);
        out += '}';
    }
    out += ']';
    if (found.next) {
        out += R"(,"next":")" + std::to_string(*found.next) + '"';
    }
    out += found.timed_out() ? R"(,"timed_out":true)" : R"(,"timed_out":false)";
    // The search counts pages only when it starts without a position, so there is no total to give
    // otherwise.
    if (!after) {
        out += R"(,"total":)";
        append_number(out, static_cast<int64_t>(found.total));
        out += found.total_exact ? R"(,"total_exact":true)" : R"(,"total_exact":false)";
    }
    out += found.unranked ? R"(,"unranked":true})" : R"(,"unranked":false})";
    out += '\n';
    return json_answer(std::move(out));
}

}  // namespace qm::library
