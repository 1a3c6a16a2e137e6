#pragma once
// Where each PDF file was left, and so the reading history: one row a file, kept in the
// program's database. A file is known by its path alone, so a moved file starts afresh.

#include "base/database.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::reading {

// The schema step that makes the store's table.
// A replaced row is deleted and inserted anew, and a new row's rowid is above every
// other's: rowid order is the order of the saves, newest last, whatever the clock did.
// The zoom column holds a mode's name as text or a scale as a real.
inline constexpr db::SchemaStep tables_step = R"(
CREATE TABLE readings (
    path TEXT NOT NULL PRIMARY KEY,
    page INTEGER NOT NULL,
    pages INTEGER NOT NULL,
    zoom ANY NOT NULL,
    top REAL NOT NULL,
    rotation INTEGER NOT NULL,
    updated INTEGER NOT NULL
) STRICT;
)";

struct Position {
    int64_t page = 1;
    int64_t pages = 1;
    std::variant<std::string, double> zoom = std::string("auto");  // a mode's name, or a scale
    double top = 0;  // how far down the page the view's top is, from 0 to 1
    int64_t rotation = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

struct Reading {
    std::string path;
    Position position;
    int64_t updated_ms = 0;  // Unix time of the save, in milliseconds
    // The entry's place in the history, larger for a later save: where the next page of
    // the history begins.
    int64_t place = 0;
};

// A run of the history, the most recently saved first, and whether older entries remain.
struct HistoryPage {
    std::vector<Reading> readings;
    bool more = false;
};

// The files the history keeps. A save that adds a file to a full history removes the
// oldest ones in its transaction, so the table, and what the history answers, stays
// bounded however many files are read. A hundred thousand is more than a reader opens
// in a lifetime, and some 15 MB of rows.
inline constexpr size_t kept_readings = 100'000;

struct PositionOf {
    std::string path;
    Position position;
};

// How many of this run's saves the store keeps in memory, to write them again into a
// file that was made anew or replaced under the program.
inline constexpr size_t max_session_readings = 1000;

// Safe to use from many threads: a connection to read and one to write
// (db::StoreConnections), opened when first needed, so that reads never wait for a save.
// A file that cannot be used, or is damaged (repaired at its next use), throws
// db::StoreUnavailable, which changes nothing. A save is answered only once it is in the file.
class ReadingStore {
public:
    explicit ReadingStore(db::SharedFile& file);
    // A store that keeps the newest `kept` files instead of kept_readings.
    ReadingStore(db::SharedFile& file, size_t kept);
    ~ReadingStore();
    ReadingStore(const ReadingStore&) = delete;
    ReadingStore& operator=(const ReadingStore&) = delete;

    // Stores the batch in one transaction, every entry stamped with the same time; of a
    // path given twice the last entry stands. Each saved file becomes the newest read;
    // beyond the files kept, the oldest go in the same transaction.
    void save(std::span<const PositionOf> batch);
    [[nodiscard]] std::optional<Reading> find(std::string_view path);
    // At most `limit` files read, the most recently saved first, of those saved before
    // the entry at place `before` (of all when none).
    HistoryPage history(size_t limit, std::optional<int64_t> before = std::nullopt);
    void remove(std::string_view path);  // a path not there is no failure
    void clear();

private:
    struct Connection;
    // Writes this run's saves into a file that changed under the program, where the file
    // holds no later save of theirs.
    void restore(db::Database& database);

    std::mutex session_mutex_;
    std::vector<Reading> session_;  // this run's saves, oldest first, one a path
    db::StoreConnections<Connection> connections_;
    const uint64_t change_handler_;
    size_t kept_ = kept_readings;
};

}  // namespace qm::reading
