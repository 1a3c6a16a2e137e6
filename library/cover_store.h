#pragma once
// What the page learned of each file of the library by opening it: its page count,
// title and author, and its cover (the first page drawn small) or the mark that it could
// not be drawn. One row a file, kept in the program's database with the size and the
// modification time the file had, so that a changed file is known.
//
// What bounds the file: a row is only ever saved for a file of the current library, and
// each scan's library removes the rows of every other path and of every file that has
// changed since (prune), and each change of the roots those of the files under none of
// them (prune_outside). So there is at most one row a file of the library, each of at
// most max_cover_bytes and two texts of at most max_text_bytes. The pages deletions free
// go back to the system (db::Database::return_free_pages) after each prune: an
// incremental vacuum costs what was freed, where a VACUUM would rewrite the whole file,
// as large as the covers of the whole library, and need as much room again to do it.

#include "base/database.h"
#include "library/file_details.h"
#include "library/library_roots.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm::library {

// The schema step that makes the store's tables. The covers sit in a table of their own,
// a row of `covers` having the id of its file's row, so that reading every file's facts
// never reads a cover's pages.
inline constexpr db::SchemaStep covers_step = R"(
CREATE TABLE file_facts (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    pages INTEGER NOT NULL,
    title TEXT NOT NULL,
    author TEXT NOT NULL,
    drawn INTEGER NOT NULL
) STRICT;
CREATE TABLE covers (
    id INTEGER PRIMARY KEY,
    image BLOB NOT NULL
) STRICT;
)";

inline constexpr size_t max_cover_bytes = 64 * 1024;
inline constexpr size_t max_text_bytes = 1024;

// What came of drawing a file's cover, as its row's `drawn` column keeps it. A page
// before these kept only 0 and 1, its 0 saying nothing of why there was no cover: such
// a row reads as Unexplained, which the page tries once more; the routes save none.
enum class CoverOutcome : int64_t {
    Unexplained = 0,
    Drawn = 1,
    NotDrawn = 2,   // the file opened, but its first page could not be drawn
    Protected = 3,  // the file cannot be opened without its password
    Damaged = 4,    // a PDF that cannot be opened
    NotPdf = 5,     // not a PDF at all, whatever its name
};

// What the page learned of a file, as it was when the page opened it.
struct LearnedFile {
    std::string path;
    FileDetail detail;
    int64_t pages = 0;  // 0 when the page could not tell
    std::string title;
    std::string author;
    std::optional<std::string> cover;  // JPEG or WebP bytes; none when it could not be drawn
    CoverOutcome outcome = CoverOutcome::Drawn;  // Drawn exactly when there is a cover
};

struct Cover {
    FileDetail detail;  // of the file it was drawn from
    std::string image;
};

// Safe to use from many threads: a connection to read and one to write
// (db::StoreConnections), opened when first needed, so that reads never wait for a write.
// A file that cannot be used, or is damaged (repaired at its next use), throws
// db::StoreUnavailable, which changes nothing.
class CoverStore {
public:
    explicit CoverStore(db::SharedFile& file);
    ~CoverStore();
    CoverStore(const CoverStore&) = delete;
    CoverStore& operator=(const CoverStore&) = delete;

    // Replaces whatever the file's row held, its cover with it.
    void save(const LearnedFile& file);
    [[nodiscard]] std::optional<Cover> cover(std::string_view path);
    // The page count saved for the file as it is now (`detail`); nullopt when none was
    // saved for that version of it or the page could not tell (0).
    [[nodiscard]] std::optional<int64_t> pages(std::string_view path, const FileDetail& detail);
    // Every row, without its cover, in no particular order; the file's outcome in it,
    // Unexplained for a value this program does not know.
    void for_each(const std::function<void(const LearnedFile& file)>& visit);
    // Removes the rows of paths not in `details` and of files whose size or time differ
    // from theirs there (a file that could not be looked at keeps its row), and gives the
    // room back. Returns how many went.
    size_t prune(const LibraryDetails& details);
    // Removes the rows of paths under none of `roots`, and gives the room back. Returns
    // how many went.
    size_t prune_outside(const LibraryRoots& roots);

private:
    struct Connection;
    // Removes the rows `goes` names, and gives the room back; returns how many went.
    size_t remove_rows(const std::function<bool(const LearnedFile& file)>& goes);

    db::StoreConnections<Connection> connections_;
};

}  // namespace qm::library
