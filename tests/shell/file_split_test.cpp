// An earlier Quillmere's single database file, moved apart into quillmere.db (the
// readings) and the cache file (the covers and the texts) by the program's start: the
// move interrupted at each of its steps and taken up by the next start, a copy cut
// short, a cache folder that cannot be made. Every reading is kept in every case; the
// covers and texts wherever the cache folder can be written.

#include "base/database.h"
#include "shell/program.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qm::testing {
namespace {

// The earlier single file's steps, as it was made.
constexpr db::SchemaStep combined_steps[] = {reading::tables_step, library::covers_step, library::page_texts_step,
                                             library::text_bytes_step, library::text_version_step};
constexpr int readings = 3;

std::filesystem::path beside(const std::filesystem::path& file, const char* suffix)
{
    return file.parent_path() / (file.filename().string() + suffix);
}

// The single file with three readings, one file's cover and facts, and the text of one
// page holding "alpha"; its last writes only in its journal, as a killed program leaves it.
void make_combined(const std::filesystem::path& file)
{
    db::Database database = db::open_file(file, combined_steps).database;
    for (int k = 1; k <= readings; ++k) {
        database.prepare("INSERT INTO readings VALUES (?1, ?2, 90, 'auto', 0.5, 0, ?2)")
            .bind_text(1, "/books/read-" + std::to_string(k) + ".pdf")
            .bind_integer(2, 10 + k)
            .run();
    }
    database.run("INSERT INTO file_facts VALUES (1, '/books/a.pdf', 5, 7, 12, 'A title', 'An author', 1)");
    database.run("INSERT INTO covers VALUES (1, x'ffd8ffe0')");
    database.run("INSERT INTO text_files VALUES (1, '/books/a.pdf', 5, 7, 1, 1, 11, 1)");
    database.run("INSERT INTO page_texts (rowid, text) VALUES (1048576, 'alpha beta')");
}

int64_t count(db::Database& database, const std::string& sql)
{
    db::Statement statement = database.prepare(sql);
    return statement.step() == db::Step::Row ? statement.column_integer(0) : -1;
}

bool has_table(db::Database& database, const std::string& table)
{
    return count(database, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'") == 1;
}

enum class Interruption { None, AfterReadingsCopied, AfterLearnedMoved, CopyCutShort, CacheCutShort };
enum class CacheFolder { Writable, CannotBeMade };

struct SplitCase : Named {
    Interruption interruption = Interruption::None;
    CacheFolder cache_folder = CacheFolder::Writable;
};

class CombinedFileSplit : public ::testing::TestWithParam<SplitCase> {
protected:
    TempDir temp;
    Locations where = test_locations(temp);
};

TEST_P(CombinedFileSplit, KeepsEveryReadingAndTheLearnedWhereTheyCanGo)
{
    const SplitCase& c = GetParam();
    if (c.cache_folder == CacheFolder::CannotBeMade) {
        temp.write("blocker", "a file where the cache folder's parent would be");
        where.cache_dir = temp / "blocker" / "cache";
        where.cache_file = where.cache_dir / "cache.db";
    }
    make_combined(where.database_file);
    switch (c.interruption) {
    case Interruption::None:
        break;
    case Interruption::AfterReadingsCopied:
    case Interruption::CacheCutShort:
    case Interruption::AfterLearnedMoved: {
        const SplitStep at = c.interruption == Interruption::AfterLearnedMoved ? SplitStep::LearnedMoved
                                                                                : SplitStep::ReadingsCopied;
        split_combined_file(split_files(where), at);
        if (c.interruption == Interruption::CacheCutShort) {
            // A move to another volume copies: one killed midway leaves a cut file.
            std::filesystem::create_directories(where.cache_dir);
            std::ofstream(where.cache_file, std::ios::binary) << "SQLite format 3";
        }
        ASSERT_TRUE(std::filesystem::exists(beside(where.database_file, ".moved")));
        break;
    }
    case Interruption::CopyCutShort:
        std::ofstream(beside(where.database_file, ".moving"), std::ios::binary) << "SQLite format 3";
        break;
    }

    {
        Program program(where);
        for (int k = 1; k <= readings; ++k) {
            const auto found = program.reading.find("/books/read-" + std::to_string(k) + ".pdf");
            ASSERT_TRUE(found) << "reading " << k;
            EXPECT_EQ(found->position.page, 10 + k);
        }
        // The readings file takes saves whatever the cache can do.
        const reading::PositionOf saved{"/books/new.pdf", {}};
        program.reading.save(std::span(&saved, 1));
        size_t covers = 0;
        program.covers.for_each([&](const library::LearnedFile&) { ++covers; });
        size_t texts = 0;
        program.texts.for_each([&](std::string_view, const library::FileDetail&, library::TextOutcome) { ++texts; });
        const size_t kept = c.cache_folder == CacheFolder::Writable ? 1 : 0;
        EXPECT_EQ(covers, kept);
        EXPECT_EQ(texts, kept);
        if (c.cache_folder == CacheFolder::CannotBeMade) {
            library::LearnedFile learned{"/books/a.pdf", {5, 7}, 12, "t", "a", std::nullopt};
            EXPECT_THROW(program.covers.save(learned), db::StoreUnavailable);
            EXPECT_TRUE(program.reading.find("/books/new.pdf"));
        }
    }

    for (const char* leftover : {".moving", ".moved"}) {
        EXPECT_FALSE(std::filesystem::exists(beside(where.database_file, leftover))) << leftover;
    }
    db::Database readings_file = db::Database::open(where.database_file);
    EXPECT_EQ(count(readings_file, "SELECT count(*) FROM readings"), readings + 1);
    EXPECT_FALSE(has_table(readings_file, "file_facts"));
    EXPECT_FALSE(has_table(readings_file, "page_texts"));
    if (c.cache_folder == CacheFolder::Writable) {
        db::Database cache = db::Database::open(where.cache_file);
        EXPECT_FALSE(has_table(cache, "readings"));
        EXPECT_EQ(count(cache, "SELECT count(*) FROM covers"), 1);
        EXPECT_EQ(count(cache, "SELECT count(*) FROM page_texts WHERE page_texts MATCH 'alpha'"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedFileSplit,
    ::testing::Values(SplitCase{{"NotInterrupted"}},
                      SplitCase{{"AfterTheReadingsWereCopied"}, Interruption::AfterReadingsCopied},
                      SplitCase{{"WhileTheOldFileWasCopiedToTheCache"}, Interruption::CacheCutShort},
                      SplitCase{{"AfterTheOldFileWasMoved"}, Interruption::AfterLearnedMoved},
                      SplitCase{{"DuringTheCopy"}, Interruption::CopyCutShort},
                      SplitCase{{"CacheFolderCannotBeMade"}, Interruption::None, CacheFolder::CannotBeMade}),
    case_name);

// A start without an earlier file, and one whose files are already apart, write nothing.
TEST(CombinedFileSplitNone, LeavesFilesOfThisSchemaAlone)
{
    TempDir temp;
    Locations where = test_locations(temp);
    { Program program(where); }
    EXPECT_TRUE(std::filesystem::is_empty(where.data_dir));
    {
        Program program(where);
        const reading::PositionOf saved{"/books/new.pdf", {}};
        program.reading.save(std::span(&saved, 1));
    }
    const auto before = std::filesystem::last_write_time(where.database_file);
    { Program program(where); }
    EXPECT_EQ(std::filesystem::last_write_time(where.database_file), before);
    // Not opened either: SQLite would have made its journal files beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(where.data_dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"quillmere.db"});
    EXPECT_FALSE(std::filesystem::exists(where.cache_file));
}

}  // namespace
}  // namespace qm::testing
