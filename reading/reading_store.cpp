#include "reading/reading_store.h"

#include <chrono>

namespace qm::reading {

namespace {

constexpr const char* reading_columns = "path, page, pages, zoom, top, rotation, updated";

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The row the statement stands on, its columns in reading_columns' order.
Reading reading_of(const db::Statement& row)
{
    Reading reading;
    reading.path = row.column_text(0);
    reading.position.page = row.column_integer(1);
    reading.position.pages = row.column_integer(2);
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

// Statements that hold a lock of the file must be reset even when their caller throws.
struct ResetAfter {
    db::Statement& statement;
    ~ResetAfter() { statement.reset(); }
};

}  // namespace

ReadingStore::ReadingStore(db::Database database)
    : database_(std::move(database)),
      upsert_(database_.prepare(std::string("INSERT OR REPLACE INTO readings (") + reading_columns +
                                ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")),
      find_(database_.prepare(std::string("SELECT ") + reading_columns + " FROM readings WHERE path = ?1")),
      list_(database_.prepare(std::string("SELECT ") + reading_columns + " FROM readings ORDER BY rowid DESC")),
      remove_(database_.prepare("DELETE FROM readings WHERE path = ?1")),
      clear_(database_.prepare("DELETE FROM readings"))
{
}

void ReadingStore::save(std::span<const PositionOf> batch)
{
    const int64_t updated = now_ms();
    std::lock_guard lock(mutex_);
    db::Transaction transaction(database_);
    for (const PositionOf& entry : batch) {
        const Position& position = entry.position;
        upsert_.bind_text(1, entry.path).bind_integer(2, position.page).bind_integer(3, position.pages);
        if (const auto* mode = std::get_if<std::string>(&position.zoom)) {
            upsert_.bind_text(4, *mode);
        } else {
            upsert_.bind_real(4, std::get<double>(position.zoom));
        }
        upsert_.bind_real(5, position.top).bind_integer(6, position.rotation).bind_integer(7, updated);
        upsert_.run();
    }
    transaction.commit();
}

std::optional<Reading> ReadingStore::find(std::string_view path)
{
    std::lock_guard lock(mutex_);
    ResetAfter reset{find_};
    find_.bind_text(1, path);
    if (find_.step() == db::Step::Done) {
        return std::nullopt;
    }
    return reading_of(find_);
}

std::vector<Reading> ReadingStore::history()
{
    std::vector<Reading> readings;
    std::lock_guard lock(mutex_);
    ResetAfter reset{list_};
    while (list_.step() == db::Step::Row) {
        readings.push_back(reading_of(list_));
    }
    return readings;
}

void ReadingStore::remove(std::string_view path)
{
    std::lock_guard lock(mutex_);
    remove_.bind_text(1, path).run();
}

void ReadingStore::clear()
{
    std::lock_guard lock(mutex_);
    clear_.run();
}

}  // namespace qm::reading
