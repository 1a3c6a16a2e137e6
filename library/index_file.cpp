#include "library/index_file.h"

#include "library/index_loader.h"
#include "platform/platform.h"

namespace qm::library {

void IndexFile::write(const PublishedLibrary& library, uint64_t publication)
{
    std::lock_guard lock(writer_);
    if (publication <= written_) {
        return;
    }
    // Recorded before the attempt: after a failed write of a newer result, an older
    // one must not land in the file either.
    written_ = publication;
    try {
        platform::replace_file_atomically(file_, [&](const platform::ContentWriter& write) {
            // Written in pieces: the whole text of a large library would double its memory.
            std::string piece;
            library.write_text(piece, JsonStyle::File, [&](std::string& text) {
                write(text);
                text.clear();
                return true;
            });
        });
    } catch (const platform::SystemError&) {
        // Not written: the result stays in memory and the file keeps its earlier content.
    }
}

std::optional<PublishedLibrary> IndexFile::read() const
{
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        return std::nullopt;
    }
    try {
        return load_library(platform::read_whole_file(file_));
    } catch (const platform::SystemError&) {
        return std::nullopt;
    }
}

}  // namespace qm::library
