#include "reading/reading_store.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qm::reading {

namespace {

// The insert and both selects share this order. Columns count from 0 and parameters from 1, so
// zoom is column 3 in reading_of and ?4 in save; a new order here must be carried into both.
constexpr const char* reading_columns = "path, page, pages, zoom, top, rotation, updated";

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Removes all but the newest `kept` rows. Stepping over the kept rows costs as many
// steps, so it runs only when a save adds a file, rare beside the saves of files read
// before; for the same reason it is prepared only then.
void trim(db::Database& database, size_t kept)
{
    database
        .prepare("DELETE FROM readings WHERE rowid <= "
                 "(SELECT rowid FROM readings ORDER BY rowid DESC LIMIT 1 OFFSET ?1)")
        .bind_integer(1, static_cast<int64_t>(kept))
        .run();
}

// The row the statement stands on, its columns in reading_columns' order (and its
// rowid after them, where the statement gives it).
Reading reading_of(const db::Statement& row)
{
    Reading reading;
    reading.path = row.column_text(0);
    reading.position.page = row.column_integer(1);
    reading.position.pages = row.column_integer(2);
    // SQLite converts nothing in an ANY column of a STRICT table, so the stored type tells the two
    // apart: "page-width" comes back as text, 1.5 as a real.
    if (row.column_type(3) == db::ValueType::Text) {
        reading.position.zoom = std::string(row.column_text(3));
    } else {
        reading.position.zoom = row.column_real(3);
    }
    reading.position.top = row.column_real(4);
    reading.position.rotation = row.column_integer(5);
    reading.updated_ms = row.column_integer(6);
    return reading;
}

// Binds a reading to `statement`'s parameters in reading_columns' order.
void bind_reading(db::Statement& statement, const std::string& path, const Position& position, int64_t updated)
{
    statement.bind_text(1, path).bind_integer(2, position.page).bind_integer(3, position.pages);
    if (const auto* mode = std::get_if<std::string>(&position.zoom)) {
        statement.bind_text(4, *mode);
    } else {
        statement.bind_real(4, std::get<double>(position.zoom));
    }
    statement.bind_real(5, position.top).bind_integer(6, position.rotation).bind_integer(7, updated);
}

const std::string upsert_sql =
    std::string("INSERT OR REPLACE INTO readings (") + reading_columns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace

struct ReadingStore::Connection {
    explicit Connection(db::Database opened)
        : database(std::move(opened)),
          upsert(database.prepare(upsert_sql)),
          find(database.prepare(std::string("SELECT ") + reading_columns + " FROM readings WHERE path = ?1")),
          list(database.prepare(std::string("SELECT ") + reading_columns +
                                ", rowid FROM readings WHERE rowid < ?1 ORDER BY rowid DESC LIMIT ?2")),
          remove(database.prepare("DELETE FROM readings WHERE path = ?1")),
          clear(database.prepare("DELETE FROM readings"))
    {
    }

    // Declared before the statements, which must go before their connection does.
    db::Database database;
    db::Statement upsert;
    db::Statement find;
    db::Statement list;
    db::Statement remove;
    db::Statement clear;
};

ReadingStore::ReadingStore(db::SharedFile& file)
    : connections_(file), change_handler_(file.on_change([this](db::Database& database) { restore(database); }))
{
}

ReadingStore::ReadingStore(db::SharedFile& file, size_t kept) : ReadingStore(file)
{
    kept_ = kept;
}

ReadingStore::~ReadingStore()
{
    connections_.file().forget_change_handler(change_handler_);
}

void ReadingStore::save(std::span<const PositionOf> batch)
{
    const int64_t updated = now_ms();
    auto c = connections_.writing();
    db::Transaction transaction(c->database);
    bool added = false;
    for (const PositionOf& entry : batch) {
        if (!added) {
            db::ResetAfter reset{c->find};
            added = c->find.bind_text(1, entry.path).step() == db::Step::Done;
        }
        bind_reading(c->upsert, entry.path, entry.position, updated);
        c->upsert.run();
    }
    if (added) {
        trim(c->database, kept_);
    }
    transaction.commit();
    std::lock_guard session(session_mutex_);
    for (const PositionOf& entry : batch) {
        std::erase_if(session_, [&](const Reading& kept) { return kept.path == entry.path; });
        session_.push_back(Reading{entry.path, entry.position, updated});
    }
    if (session_.size() > max_session_readings) {
        session_.erase(session_.begin(), session_.end() - static_cast<std::ptrdiff_t>(max_session_readings));
    }
}

void ReadingStore::restore(db::Database& database)
{
    std::vector<Reading> saved;
    {
        std::lock_guard session(session_mutex_);
        saved = session_;
    }
    if (saved.empty()) {
        return;
    }
    db::Statement older = database.prepare("DELETE FROM readings WHERE path = ?1 AND updated <= ?2");
    db::Statement insert = database.prepare(std::string("INSERT OR IGNORE INTO readings (") + reading_columns +
                                            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    db::Transaction transaction(database);
    // Oldest first, so that the rowids keep the order of the saves; a row saved later
    // by another program stays.
    for (const Reading& reading : saved) {
        older.bind_text(1, reading.path).bind_integer(2, reading.updated_ms).run();
        bind_reading(insert, reading.path, reading.position, reading.updated_ms);
        insert.run();
    }
    transaction.commit();
}

std::optional<Reading> ReadingStore::find(std::string_view path)
{
    auto c = connections_.reading();
    if (!c) {
        return std::nullopt;
    }
    db::ResetAfter reset{c->find};
    c->find.bind_text(1, path);
    if (c->find.step() == db::Step::Done) {
        return std::nullopt;
    }
    return reading_of(c->find);
}

HistoryPage ReadingStore::history(size_t limit, std::optional<int64_t> before)
{
    HistoryPage page;
    auto c = connections_.reading();
    if (!c) {
        return page;
    }
    db::ResetAfter reset{c->list};
    // One row past the page tells whether older ones remain.
    c->list.bind_integer(1, before.value_or(std::numeric_limits<int64_t>::max()))
        .bind_integer(2, static_cast<int64_t>(std::min<uint64_t>(limit, std::numeric_limits<int64_t>::max() - 1)) + 1);
    while (c->list.step() == db::Step::Row) {
        if (page.readings.size() == limit) {
            page.more = true;
            break;
        }
        page.readings.push_back(reading_of(c->list));
        page.readings.back().place = c->list.column_integer(7);
    }
    return page;
}

void ReadingStore::remove(std::string_view path)
{
    if (auto c = connections_.writing(db::Absent::NothingToDo)) {
        c->remove.bind_text(1, path).run();
    }
    std::lock_guard session(session_mutex_);
    std::erase_if(session_, [&](const Reading& kept) { return kept.path == path; });
}

void ReadingStore::clear()
{
    if (auto c = connections_.writing(db::Absent::NothingToDo)) {
        c->clear.run();
    }
    std::lock_guard session(session_mutex_);
    session_.clear();
}

}  // namespace qm::reading
