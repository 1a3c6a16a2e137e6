#include "shell/program.h"

#include <exception>
#include <functional>
#include <initializer_list>

namespace qm {

namespace {

// The two files' schemas, oldest step first. A step once released never changes: each
// new table or index is a new step at the end. Both begin with the steps of the single
// file an earlier Quillmere kept, which held everything; each then drops what lives in
// the other, so that such a file is either one once brought up to date.
constexpr db::SchemaStep drop_learned_step = R"(
DROP TABLE covers;
DROP TABLE file_facts;
DROP TABLE page_texts;
DROP TABLE text_files;
)";
constexpr db::SchemaStep drop_readings_step = R"(
DROP TABLE readings;
)";
constexpr db::SchemaStep readings_steps[] = {reading::tables_step,     library::covers_step,
                                             library::page_texts_step, library::text_bytes_step,
                                             library::text_version_step, drop_learned_step};
constexpr db::SchemaStep cache_steps[] = {reading::tables_step,     library::covers_step,
                                          library::page_texts_step, library::text_bytes_step,
                                          library::text_version_step, drop_readings_step};
// The single file's last version.
constexpr int64_t last_combined_version = 5;

// What each file holds, for its repair: the readings (where each file was left, and so
// the history) are what the user did and keep every row that can be read; the covers
// and the texts are made again by the page, so they are kept whole or not at all, the
// text index being made again from its texts when they can still be read.
db::FileLayout readings_layout()
{
    return db::FileLayout{readings_steps, {{{"readings"}, db::Keep::ReadableRows}}, ""};
}

db::FileLayout cache_layout()
{
    return db::FileLayout{
        cache_steps,
        {{{"file_facts", "covers"}, db::Keep::WholeOrNothing}, {{"text_files", "page_texts"}, db::Keep::WholeOrNothing}},
        "page_texts",
    };
}

// quillmere.db, once an earlier Quillmere's single file there is moved apart.
const std::filesystem::path& readings_file(const Locations& locations)
{
    split_combined_file(split_files(locations));
    return locations.database_file;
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

SplitFiles split_files(const Locations& locations)
{
    return {locations.database_file, locations.cache_file, readings_steps, last_combined_version};
}

Program::Program(Locations where, std::string title)
    : locations(std::move(where)),
      page{locations.template_dir, locations.static_dir, std::move(title)},
      settings(data_lock, locations.config_file),
      database(readings_file(locations), readings_layout()),
      cache(locations.cache_file, cache_layout()),
      covers(cache),
      texts(cache),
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
