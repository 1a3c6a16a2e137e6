#include "library/index_file.h"

#include "library/index_loader.h"
#include "platform/platform.h"
#include "shell/app.h"

#include <filesystem>

namespace qm::library {

void write_index_file(App& app, const LibraryValue& library, uint64_t publication)
{
    auto& state = app.library;
    std::lock_guard lock(state.index_writer);
    if (publication <= state.written_publication) {
        return;
    }
    // Recorded before the attempt: after a failed write of a newer result, an older
    // one must not land in the file either.
    state.written_publication = publication;
    try {
        platform::replace_file_atomically(app.locations.index_file, [&](const platform::ContentWriter& write) {
            const auto* json = std::get_if<Json>(&library);
            if (json != nullptr) {
                write(json_text(*json, JsonStyle::File));
                return;
            }
            // Written in pieces: the whole text of a large library would double its memory.
            std::string piece;
            std::get<CompactLibrary>(library).write_text(piece, JsonStyle::File, [&](std::string& text) {
                write(text);
                text.clear();
                return true;
            });
        });
    } catch (const platform::SystemError&) {
        // Not written: the result stays in memory and the file keeps its earlier content.
    }
}

std::optional<LibraryValue> read_index_file(const App& app)
{
    std::error_code error;
    if (!std::filesystem::exists(app.locations.index_file, error)) {
        return std::nullopt;
    }
    try {
        return load_library(platform::read_whole_file(app.locations.index_file));
    } catch (const platform::SystemError&) {
        return std::nullopt;
    }
}

}  // namespace qm::library
