#include "documents/document_routes.h"

#include "base/content_types.h"
#include "base/paths.h"
#include "base/text.h"
#include "documents/byte_ranges.h"
#include "documents/validators.h"
#include "platform/platform.h"
#include "platform/readable_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>
#include <variant>

namespace qm::documents {

namespace {

// Large pieces keep the number of system calls per gigabyte small; one piece per
// answer being sent is all the memory a download costs.
constexpr size_t piece_size = 1 << 20;

// Shows the file's own name when the user saves the document from the viewer.
std::string inline_disposition(const std::string& name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string plain;
    std::string encoded;
    // Both forms of the name are built in one pass over its bytes, which are unsigned so that the
    // shift and the comparisons work above 0x7f. For "é.pdf" the bytes C3 A9 become "%C3%A9" in
    // encoded, while plain gets one "_" for C3 and nothing for A9, giving "_.pdf".
    for (unsigned char c : name) {
        const bool attr_char = std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) !=
                                                      std::string_view::npos;
        if (attr_char) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
        // One stand-in for each character: the bytes that continue a UTF-8 sequence add none.
        if ((c & 0xC0) != 0x80) {
            plain += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
        }
    }
    return "inline; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

std::string random_boundary()
{
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device source;
    std::string boundary = "quillmere-";
    for (int i = 0; i < 24; ++i) {
        // Each digit carries four random bits, 96 in all. The file is not searched for the
        // boundary, so it is this length that makes a chance match inside the file's bytes
        // improbable.
        boundary += hex[source() & 15];
    }
    return boundary;
}

// A streamed body is a row of pieces: fixed texts (the parts' headers of a
// multipart answer) and spans of the file.
using Segment = std::variant<std::string, ByteRange>;

// The segments laid end to end form the complete body, and offsets passed to produce count from
// its start, part headers included. Sharing the file keeps it open for as long as a Body refers to
// it.
struct Body {
    std::shared_ptr<const platform::ReadableFile> file;
    std::vector<Segment> segments;

    static uint64_t length_of(const Segment& segment)
    {
        if (const auto* text = std::get_if<std::string>(&segment)) {
            return text->size();
        }
        return std::get<ByteRange>(segment).length;
    }

    uint64_t length() const
    {
        uint64_t total = 0;
        for (const auto& segment : segments) {
            total += length_of(segment);
        }
        return total;
    }

    // Needs a buffer that is not empty, since a read of 0 bytes counts as failure here. A read may
    // return less than was asked for: the loop advances by what it got and asks for the rest.
    bool send_file_span(uint64_t first, uint64_t length, std::vector<char>& buffer, const http::ChunkWriter& write) const
    {
        while (length > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
            const size_t got = file->read_at(first, buffer.data(), want);
            // A file cut short while it is sent cannot be finished.
            if (got == 0 || !write(buffer.data(), got)) {
                return false;
            }
            first += got;
            length -= got;
        }
        return true;
    }

    // Sends length bytes of the body from offset, and returns true only if all of them were
    // written. With a 50-byte text followed by a 100-byte span, offset 60 and length 20 skip the
    // text, leave offset 10 within the span, and send 20 bytes from the span's first + 10.
    bool produce(uint64_t offset, uint64_t length, const http::ChunkWriter& write) const
    {
        // The answer has been promised: a read failure now can only cut it off.
        try {
            std::vector<char> buffer;
            for (const auto& segment : segments) {
                const uint64_t size = length_of(segment);
                if (length == 0) {
                    break;
                }
                // Also passes over segments of size 0, so an empty span never reaches
                // send_file_span.
                if (offset >= size) {
                    offset -= size;
                    continue;
                }
                const uint64_t take = std::min(size - offset, length);
                if (const auto* text = std::get_if<std::string>(&segment)) {
                    if (!write(text->data() + offset, static_cast<size_t>(take))) {
                        return false;
                    }
                } else {
                    if (buffer.empty()) {
                        // Allocated only once a file span is reached, and then reused. The length
                        // still to be sent is above 0 here and only shrinks later, so the buffer
                        // is never empty and is big enough for the spans that follow.
                        buffer.resize(static_cast<size_t>(std::min<uint64_t>(piece_size, length)));
                    }
                    if (!send_file_span(std::get<ByteRange>(segment).first + offset, take, buffer, write)) {
                        return false;
                    }
                }
                // Only the first segment sent can start partway in; those after it are sent from
                // their beginning.
                offset = 0;
                length -= take;
            }
            return length == 0;
        } catch (const platform::SystemError&) {
            return false;
        }
    }
};

void stream_body(http::Response& response, Body body)
{
    auto shared = std::make_shared<const Body>(std::move(body));
    // The lambda holds its own reference to the body, so the segments and the open file outlive
    // this call and last as long as the stream function does.
    response.stream = http::Stream{shared->length(), [shared](uint64_t offset, uint64_t length,
                                                             const http::ChunkWriter& write) {
                                       return shared->produce(offset, length, write);
                                   }};
}

std::string content_range(const ByteRange& range, uint64_t size)
{
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last()) + "/" + std::to_string(size);
}

// Each range as a part of its own, headed by its type and place in the file.
Body multipart_body(std::shared_ptr<const platform::ReadableFile> file, const std::vector<ByteRange>& ranges,
                    const std::string& content_type, const std::string& boundary)
{
    // Read before the next line moves file away, after which the pointer is null.
    const uint64_t size = file->facts().size;
    Body body{std::move(file), {}};
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The line break before a boundary belongs to the delimiter, not to the preceding part's
        // data, so the first part goes without one.
        body.segments.emplace_back(std::string(i == 0 ? "" : "\r\n") + "--" + boundary + "\r\nContent-Type: " +
                                   content_type + "\r\nContent-Range: " + content_range(ranges[i], size) +
                                   "\r\n\r\n");
        body.segments.emplace_back(ranges[i]);
    }
    body.segments.emplace_back("\r\n--" + boundary + "--\r\n");
    return body;
}

http::Response file_not_found()
{
    return http::Response::text(404, "File not found");
}

// Another program holds the file without letting it be read: the page says so and
// may ask again, rather than taking the file for a damaged one.
http::Response in_use()
{
    auto answer = http::Response::status_answer("in_use");
    answer.status = 409;
    return answer;
}

// The browser's copy is still the file's current content.
bool unchanged_for(const http::Request& request, const std::string& tag, int64_t modified_seconds)
{
    // When If-None-Match is present it decides alone, and the date is not looked at even if no tag
    // matches. A date that cannot be parsed counts as changed, which leads to a normal answer
    // instead of a 304.
    if (auto list = request.header("If-None-Match")) {
        return tag_list_matches(*list, tag);
    }
    if (auto since = request.header("If-Modified-Since")) {
        auto date = parse_http_date(*since);
        return date && modified_seconds <= *date;
    }
    return false;
}

// A Range that comes with If-Range applies only to the version the browser names.
bool range_applies(const http::Request& request, const std::string& tag, const std::string& last_modified)
{
    auto condition = request.header("If-Range");
    if (!condition) {
        return true;
    }
    // Both are compared as exact text, so the same moment written in another date form does not
    // match. On a mismatch the Range is ignored and the whole file is sent, which keeps the
    // browser from joining pieces of two versions.
    return *condition == tag || *condition == last_modified;
}

}  // namespace

http::Response open_pdf(const http::Request& request)
{
    const std::string text = request.param("path");
    if (!fits_a_path(text)) {
        return http::Response::text(400, "Bad Request");
    }
    if (text.empty()) {
        return file_not_found();
    }
    const std::filesystem::path path = path_from_utf8(text);
    // An existing file that cannot be opened for another reason is the request's
    // failure (500).
    platform::OpenedFile opened = platform::open_readable(path);
    switch (opened.outcome) {
    case platform::OpenOutcome::Opened: break;
    case platform::OpenOutcome::Missing: return file_not_found();
    case platform::OpenOutcome::InUse: return in_use();
    }
    const std::shared_ptr<const platform::ReadableFile> file = std::move(opened.file);
    const platform::FileFacts& facts = file->facts();
    if (facts.kind != platform::FileKind::Regular) {
        return http::Response::not_found();
    }

    const int64_t modified_seconds = facts.modified_ns / 1'000'000'000;
    const std::string tag = entity_tag(facts);
    const std::string last_modified = http_date(modified_seconds);
    const std::string content_type(document_type(path));

    http::Response response;
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", tag);
    response.set_header("Last-Modified", last_modified);
    // Kept by the browser, but asked about each time the document is opened again.
    response.set_header("Cache-Control", "no-cache");

    if (unchanged_for(request, tag, modified_seconds)) {
        response.status = 304;
        return response;
    }

    RangeRequest wanted;
    if (auto range = request.header("Range"); range && range_applies(request, tag, last_modified)) {
        wanted = parse_range_header(*range, facts.size);
    }

    if (wanted.verdict == RangeVerdict::Unsatisfiable) {
        auto refusal = http::Response::text(416, "Range Not Satisfiable");
        refusal.headers.insert(refusal.headers.begin(), response.headers.begin(), response.headers.end());
        refusal.set_header("Content-Range", "bytes */" + std::to_string(facts.size));
        return refusal;
    }

    response.set_header("Content-Disposition", inline_disposition(utf8_of(path.filename())));
    response.content_type = content_type;
    if (wanted.verdict == RangeVerdict::Whole) {
        stream_body(response, Body{file, {ByteRange{0, facts.size}}});
        return response;
    }
    response.status = 206;
    if (wanted.ranges.size() == 1) {
        response.set_header("Content-Range", content_range(wanted.ranges.front(), facts.size));
        stream_body(response, Body{file, {wanted.ranges.front()}});
        return response;
    }
    const std::string boundary = random_boundary();
    response.content_type = "multipart/byteranges; boundary=" + boundary;
    stream_body(response, multipart_body(file, wanted.ranges, content_type, boundary));
    return response;
}

}  // namespace qm::documents
