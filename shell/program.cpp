#include "shell/program.h"

#include "base/paths.h"

#include <iostream>

namespace qm {

namespace {

// The database file's schema, oldest step first. A step once released never changes:
// each new table or index is a new step at the end.
constexpr db::SchemaStep database_steps[] = {reading::tables_step, library::covers_step, library::page_texts_step,
                                             library::text_bytes_step};

// The program's database file, made when something is first stored, so that a start
// and a look write nothing. When no file can be had, as in a folder that cannot be
// written, a database in memory for this run, so that reading still works.
std::optional<db::Database> open_database(const std::filesystem::path& file, db::Need need)
{
    std::error_code error;
    if (need == db::Need::Reading && !std::filesystem::exists(file, error)) {
        return std::nullopt;
    }
    try {
        return db::open_file(file, database_steps).database;
    } catch (const std::exception& failure) {
        std::cerr << "quillmere: the database " << utf8_of(file) << " cannot be used (" << failure.what()
                  << "); what is read is kept in memory for this run" << std::endl;
        db::Database database = db::Database::in_memory();
        database.bring_up_to_date(database_steps);
        return database;
    }
}

}  // namespace

Program::Program(Locations where, std::string title)
    : locations(std::move(where)),
      page{locations.template_dir, locations.static_dir, std::move(title)},
      settings(data_lock, locations.config_file),
      covers(database_source()),
      texts(database_source()),
      library(data_lock, locations.index_file, library::scan_library,
              [this](const library::LibraryDetails& details) {
                  covers.prune(details);
                  texts.prune(details);
              },
              {[this] { return settings.roots_while_locked(); },
               [this](const library::LibraryRoots& roots) {
                   covers.prune_outside(roots);
                   texts.prune_outside(roots);
               }}),
      picker(locations.base_dir, locations.static_dir / "app_icon.ico"),
      reading(database_source())
{
}

db::DatabaseSource Program::database_source()
{
    return [this](db::Need need) {
        std::lock_guard opening(database_opening);
        return open_database(locations.database_file, need);
    };
}

}  // namespace qm
