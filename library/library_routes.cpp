#include "library/library_routes.h"

#include "library/index_file.h"
#include "library/library_result.h"
#include "library/packed_library.h"
#include "library/scan.h"
#include "platform/memory.h"
#include "shell/app.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

namespace qm::library {

http::Response start_scan(App& app, const http::Request& request)
{
    const bool forced = request.param("force") == "true";
    auto& shared = app.shared;
    std::unique_lock lock(shared.data_lock);
    std::vector<std::string> roots = configured_roots(shared.current_config);
    if (roots.empty()) {
        return http::Response::status_answer("empty_config");
    }
    if (!forced && shared.cached_data && is_present(*shared.cached_data)) {
        return http::Response::status_answer("ready");
    }
    if (!shared.scan_status.is_scanning) {
        // Set before the thread exists, so a second call sees the scan at once.
        shared.scan_status.is_scanning = true;
        shared.scan_status.done = false;
        shared.scan_status.total_files = 0;
        try {
            std::thread(scan_worker, std::ref(app), std::move(roots)).detach();
        } catch (...) {
            shared.scan_status.is_scanning = false;
            throw;
        }
    }
    return http::Response::status_answer("started");
}

http::Response progress(App& app, const http::Request&)
{
    ScanStatus status;
    {
        std::lock_guard lock(app.shared.data_lock);
        status = app.shared.scan_status;
    }
    return http::Response::json(status.to_json());
}

namespace {

// The library result, with a reference of the caller's own: the one in memory when it
// is present, else the index file's value, which then becomes the result; null when
// there is neither.
std::shared_ptr<const LibraryValue> take_result(App& app)
{
    std::shared_ptr<const LibraryValue> result;
    bool loaded_compact = false;
    {
        // The index file is read under the lock, so that a result published meanwhile
        // is never replaced by the file's older content.
        std::lock_guard lock(app.shared.data_lock);
        auto& cached = app.shared.cached_data;
        if (cached && is_present(*cached)) {
            result = cached;
        } else if (auto loaded = read_index_file(app)) {
            loaded_compact = std::holds_alternative<CompactLibrary>(*loaded);
            cached = std::make_shared<const LibraryValue>(std::move(*loaded));
            result = cached;
        }
    }
    if (loaded_compact) {
        // What reading the file took, its text above all, goes back to the system.
        platform::return_free_memory();
    }
    return result;
}

http::Response json_answer(const std::shared_ptr<const LibraryValue>& result)
{
    if (!result) {
        return http::Response::json(empty_library());
    }
    if (const auto* json = std::get_if<Json>(&*result)) {
        return http::Response::json(*json);
    }
    http::Response answer;
    answer.content_type = "application/json";
    // A scan's library goes out while it is written, a block at a time, so that its
    // whole text never sits in memory; the stream keeps the library alive until then.
    const auto& library = std::get<CompactLibrary>(*result);
    answer.stream = http::Stream{
        library.answer_length(), [result, &library](uint64_t offset, uint64_t length, const http::ChunkWriter& write) {
            const uint64_t end = offset + length;
            uint64_t position = 0;  // of the text's first byte not yet handed over
            bool sent = true;
            std::string out;
            library.write_text(out, JsonStyle::Answer, [&](std::string& text) {
                const uint64_t from = std::max(position, offset);
                const uint64_t to = std::min(position + text.size(), end);
                if (from < to) {
                    sent = write(text.data() + (from - position), to - from);
                }
                position += text.size();
                text.clear();
                return sent && position < end;
            });
            return sent && position >= end;
        }};
    return answer;
}

}  // namespace

http::Response get_result(App& app, const http::Request&)
{
    return json_answer(take_result(app));
}

http::Response get_library(App& app, const http::Request&)
{
    const auto result = take_result(app);
    if (const auto* library = result ? std::get_if<CompactLibrary>(&*result) : nullptr) {
        if (auto packed = packed_library(*library)) {
            http::Response answer;
            answer.content_type = packed_library_type;
            answer.body = std::move(*packed);
            return answer;
        }
    }
    // Whatever has no packed form goes out as "/get_result" gives it.
    return json_answer(result);
}

}  // namespace qm::library
