#include "shell/program.h"

#include <exception>
#include <functional>
#include <initializer_list>

namespace qm {

namespace {

// The database file's schema, oldest step first. A step once released never changes:
// each new table or index is a new step at the end.
constexpr db::SchemaStep database_steps[] = {reading::tables_step, library::covers_step, library::page_texts_step,
                                             library::text_bytes_step, library::text_version_step};

// What the file holds, for its repair: the readings (where each file was left, and so
// the history) are what the user did and keep every row that can be read; the covers
// and the texts are made again by the page, so they are kept whole or not at all, the
// text index being made again from its texts when they can still be read.
db::FileLayout database_layout()
{
    return db::FileLayout{
        database_steps,
        {{{"readings"}, db::Keep::ReadableRows},
         {{"file_facts", "covers"}, db::Keep::WholeOrNothing},
         {{"text_files", "page_texts"}, db::Keep::WholeOrNothing}},
        "page_texts",
    };
}

// Runs every step whatever the ones before it threw, then throws the first failure, so
// that one store that cannot be used keeps no other from being pruned.
void each_of(std::initializer_list<std::function<void()>> steps)
{
    std::exception_ptr first;
    for (const auto& step : steps) {
        try {
            step();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace

Program::Program(Locations where, std::string title)
    : locations(std::move(where)),
      page{locations.template_dir, locations.static_dir, std::move(title)},
      settings(data_lock, locations.config_file),
      database(locations.database_file, database_layout()),
      covers(database),
      texts(database),
      library(data_lock, locations.index_file, library::scan_library,
              [this](const library::LibraryDetails& details) {
                  each_of({[&] { covers.prune(details); }, [&] { texts.prune(details); }});
              },
              {[this] { return settings.roots_while_locked(); },
               [this](const library::LibraryRoots& roots) {
                   each_of({[&] { covers.prune_outside(roots); }, [&] { texts.prune_outside(roots); }});
               }}),
      picker(locations.base_dir, locations.static_dir / "app_icon.ico"),
      reading(database)
{
}

}  // namespace qm
