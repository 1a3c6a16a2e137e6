/*
 * Answers the library's HTTP requests from LibraryService, keeping no state here. Starting a scan,
 * its progress and its notes become small answers at once. The library itself goes out either
 * packed, as a body held in memory, or as JSON text that is written while it is sent. The two
 * library routes meet in json_answer, which also supplies the empty library when there is none.
 */
#include "library/library_routes.h"

#include "base/content_types.h"
#include "library/cover_routes.h"
#include "library/packed_library.h"

#include <algorithm>
#include <memory>

namespace qm::library {

http::Response start_scan(LibraryService& library, const LibraryService::RootsNow& roots,
                          const http::Request& request)
{
    const auto start = request.param("force") == "true" ? ScanStart::Forced : ScanStart::Unforced;
    switch (library.start_scan(start, roots)) {
    case ScanAnswer::NoRoots: return http::Response::status_answer("empty_config");
    case ScanAnswer::Ready: return http::Response::status_answer("ready");
    case ScanAnswer::Started: break;
    }
    return http::Response::status_answer("started");
}

http::Response progress(LibraryService& library, const http::Request&)
{
    return http::Response::json(library.status().to_json());
}

namespace {

http::Response json_answer(const std::shared_ptr<const PublishedLibrary>& result)
{
    if (!result) {
        return http::Response::json(empty_library());
    }
    http::Response answer;
    answer.content_type = json_type;
    // The library goes out while it is written, a block at a time, so that its whole
    // text never sits in memory; the stream keeps the library alive until then.
    answer.stream = http::Stream{
        result->answer_length(), [result](uint64_t offset, uint64_t length, const http::ChunkWriter& write) {
            const uint64_t end = offset + length;
            uint64_t position = 0;  // of the text's first byte not yet handed over
            bool sent = true;
            std::string out;
            result->write_text(out, JsonStyle::Answer, [&](std::string& text) {
                // Each call writes the text from its start and hands over only the bytes from
                // offset up to end. With offset 100 and length 50, a block holding bytes 80 to 119
                // gives 20 bytes from its index 20, and a next block holding 120 to 199 gives its
                // first 30.
                const uint64_t from = std::max(position, offset);
                const uint64_t to = std::min(position + text.size(), end);
                if (from < to) {
                    sent = write(text.data() + (from - position), to - from);
                }
                position += text.size();
                text.clear();
                return sent && position < end;
            });
            // False when a write failed or the text ended before the range did.
            return sent && position >= end;
        }};
    return answer;
}

}  // namespace

http::Response get_result(LibraryService& library, const http::Request&)
{
    return json_answer(library.result());
}

http::Response get_library(LibraryService& library, const http::Request&)
{
    const CurrentLibrary current = library.current();
    http::Response answer;
    // With no library the optional is empty too, so json_answer sees null and gives the empty
    // library.
    if (auto packed = current.library ? current.library->packed() : std::nullopt) {
        answer.content_type = packed_library_type;
        answer.body = std::move(*packed);
    } else {
        // Whatever has no packed form goes out as "/get_result" gives it.
        answer = json_answer(current.library);
    }
    if (!current.token.empty()) {
        answer.set_header(library_token_header, current.token);
    }
    return answer;
}

http::Response scan_notes(LibraryService& library, const http::Request&)
{
    const SkippedNames skipped = library.skipped_names();
    return http::Response::json(Json{{"skipped_files", skipped.files}, {"skipped_folders", skipped.folders}});
}

}  // namespace qm::library
