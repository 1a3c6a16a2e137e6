#pragma once
// A file opened for reading in pieces, so that a large file is never held whole in
// memory. The file stays open only as long as its ReadableFile lives.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace qm::platform {

enum class FileKind { Regular, Other };

// What the open file says about itself, taken when it was opened.
struct FileFacts {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;
    int64_t modified_ns = 0;  // last modification, nanoseconds since the Unix epoch
    uint64_t identity = 0;    // tells this file apart from another one later put at its path
};

class ReadableFile {
public:
    // Throws SystemError when the file cannot be opened or described.
    explicit ReadableFile(const std::filesystem::path& file);
    ~ReadableFile();
    ReadableFile(ReadableFile&&) noexcept;
    ReadableFile& operator=(ReadableFile&&) noexcept;

    const FileFacts& facts() const;
    // Reads up to `size` bytes at `offset` without moving any shared position, so
    // several readers may use one file at once. Returns 0 only at the end of the
    // file; throws SystemError when the read fails.
    size_t read_at(uint64_t offset, char* buffer, size_t size) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What came of opening a file that may be missing or held by another program.
enum class OpenOutcome {
    Opened,
    Missing,  // nothing that can be reached is at the path
    InUse,    // another program holds it without sharing its reading, for longer than a moment
};

struct OpenedFile {
    OpenOutcome outcome = OpenOutcome::Missing;
    std::shared_ptr<const ReadableFile> file;  // set when opened
};

// Opens `file` for reading. A file held without sharing (Windows alone has such holds)
// is tried again for about a second, which outlasts a virus scanner's or an indexer's
// look, before it is answered as in use. Throws SystemError for any other failure.
[[nodiscard]] OpenedFile open_readable(const std::filesystem::path& file);

}  // namespace qm::platform
