#pragma once
// The index file, file_index.json: the last scan's library, kept for the next run.

#include "library/published_library.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace qm::library {

class IndexFile {
public:
    explicit IndexFile(std::filesystem::path file) : file_(std::move(file)) {}

    // Writes `library`, the result published as number `publication`, replacing the file
    // atomically, unless the file already holds a later publication, so that it ends up
    // holding the result published last even when two scans finish close together.
    // Writes are serialized among themselves and never made under the data lock. A
    // failure is silent: the file keeps what it held.
    void write(const PublishedLibrary& library, uint64_t publication);

    // The file's library, as load_library reads it; nullopt when there is no file or it
    // cannot be read or parsed.
    [[nodiscard]] std::optional<PublishedLibrary> read() const;

    const std::filesystem::path& path() const { return file_; }

private:
    const std::filesystem::path file_;
    std::mutex writer_;
    // The latest publication written, or tried; guarded by writer_.
    uint64_t written_ = 0;
};

}  // namespace qm::library
