// The database facade: statements, transactions, and what opening the program's file
// does with a file it cannot use.

#include "base/database.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qm::db {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr SchemaStep first_step = "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL);";
constexpr SchemaStep second_step = "CREATE TABLE tags (name TEXT NOT NULL PRIMARY KEY);";
// The order is the upgrade order: a file made with the first entry alone later takes the second.
// With both applied the schema version is 2, which the newer_schema case exceeds by writing 3.
constexpr SchemaStep both_steps[] = {first_step, second_step};

// Gathers the first column of each row. The texts are copied into strings because SQLite's column
// memory lasts only until the next step.
std::vector<std::string> texts(Database& database, std::string_view sql)
{
    std::vector<std::string> out;
    Statement query = database.prepare(sql);
    while (query.step() == Step::Row) {
        out.emplace_back(query.column_text(0));
    }
    return out;
}

// Overwrites bytes of a file in place.
void overwrite(const std::filesystem::path& file, std::streamoff at, std::string_view bytes)
{
    // Opening for both reading and writing keeps the existing content; opening for output alone
    // would empty the file before the bytes were written.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(at);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Database, StatementsBindAndReadEachTypeAndRunAgainAfterAReset)
{
    Database database = Database::in_memory();
    // An ANY column in a STRICT table stores each value exactly as bound, so the types read back
    // below are those of the bind calls and not of a column conversion.
    database.run("CREATE TABLE t (value ANY) STRICT;");
    Statement insert = database.prepare("INSERT INTO t VALUES (?1)");
    // 2 to the 40th does not fit in 32 bits, so a bind or read that narrowed the integer would
    // show.
    insert.bind_integer(1, int64_t{1} << 40).run();
    insert.bind_real(1, 0.25).run();
    // Nine bytes: six for the three Hebrew letters, the NUL, the x, and the literal's own
    // terminator. Binding and reading must go by length, since stopping at a NUL would leave six.
    insert.bind_text(1, std::string("ספר\0x", 9)).run();
    insert.run();  // the reset unbound the text: a null is inserted

    Statement select = database.prepare("SELECT value FROM t ORDER BY rowid");
    ASSERT_EQ(select.step(), Step::Row);
    EXPECT_EQ(select.column_type(0), ValueType::Integer);
    EXPECT_EQ(select.column_integer(0), int64_t{1} << 40);
    ASSERT_EQ(select.step(), Step::Row);
    EXPECT_EQ(select.column_type(0), ValueType::Real);
    EXPECT_EQ(select.column_real(0), 0.25);
    ASSERT_EQ(select.step(), Step::Row);
    EXPECT_EQ(select.column_type(0), ValueType::Text);
    EXPECT_EQ(select.column_text(0), std::string_view("ספר\0x", 9));
    ASSERT_EQ(select.step(), Step::Row);
    EXPECT_EQ(select.column_type(0), ValueType::Null);
    EXPECT_EQ(select.step(), Step::Done);
}

TEST(Database, AFailureNamesTheCallAndCarriesSQLitesMessage)
{
    Database database = Database::in_memory();
    try {
        (void)database.prepare("SELEKT 1");
        FAIL() << "prepared";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.call(), "sqlite3_prepare_v3 of \"SELEKT 1\"");
        EXPECT_NE(std::string(error.what()).find("syntax error"), std::string::npos) << error.what();
        // A syntax error lies in the statement, so it must not be taken for damage to the
        // database.
        EXPECT_FALSE(error.means_damage());
    }
    database.run(first_step);
    Statement insert = database.prepare("INSERT INTO notes (id, text) VALUES (1, ?1)");
    // The parameter is still unbound and counts as null. The second run uses id 1 again, which can
    // succeed only because the refused insert left no row behind.
    EXPECT_THROW(insert.run(), DatabaseError);  // NOT NULL
    // The failed statement was reset and runs again.
    insert.bind_text(1, "a").run();
    EXPECT_EQ(texts(database, "SELECT text FROM notes"), std::vector<std::string>{"a"});
}

TEST(Database, ATransactionLeftUncommittedIsRolledBack)
{
    Database database = Database::in_memory();
    database.run(first_step);
    {
        // The block ends without commit(), so the destructor has to roll back. The next block then
        // begins a transaction on the same connection and commits it, showing that the first one
        // was really closed.
        Transaction transaction(database);
        database.run("INSERT INTO notes (text) VALUES ('dropped')");
    }
    {
        Transaction transaction(database);
        database.run("INSERT INTO notes (text) VALUES ('kept')");
        transaction.commit();
    }
    EXPECT_EQ(texts(database, "SELECT text FROM notes"), std::vector<std::string>{"kept"});
}

TEST(Database, AStatementPastTheDeadlineStopsAndRunsAgainOnceItIsGone)
{
    Database database = Database::in_memory();
    // Long enough to pass many progress checks.
    constexpr std::string_view counting =
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 200000) SELECT count(*) FROM n";
    Statement statement = database.prepare(counting);
    // A deadline already in the past makes the outcome independent of the machine's speed. It is
    // set after the statement was prepared, so it must reach existing statements too.
    database.set_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    try {
        statement.step();
        ADD_FAILURE() << "the statement ran past its deadline";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.means_interrupted()) << error.what();
        EXPECT_FALSE(error.means_damage());
    }
    database.set_deadline(std::nullopt);
    // The interrupted statement is stepped again without an explicit reset. The full count of
    // 200000 shows that it starts over rather than going on from where it stopped.
    ASSERT_EQ(statement.step(), Step::Row);
    EXPECT_EQ(statement.column_integer(0), 200000);
}

// The tokenizer every connection knows: folded words, and a document's Hebrew words
// also without their prefix letters, where a query's are taken as written.
TEST(Database, FullTextTablesFoldWordsAndFindHebrewWordsUnderTheirPrefixes)
{
    Database database = Database::in_memory();
    database.run("CREATE VIRTUAL TABLE t USING fts5(text, tokenize = 'words')");
    database.run("INSERT INTO t (rowid, text) VALUES (1, 'Caf\u00E9'), (2, '\u05D5\u05D4\u05E1\u05E4\u05E8'), "
                 "(3, '\u05E1\u05E4\u05E8')");
    // Each query with the number of rows it must find. Row 2 is indexed as written and also
    // without its first letter and without its first two, so the bare word finds rows 2 and 3. The
    // query with one prefix letter finds row 2 alone, because a query is not stripped down to the
    // word in row 3.
    const std::pair<const char*, int64_t> cases[] = {
        {"CAFE", 1},
        {"\u05E1\u05E4\u05E8", 2},      // ספר: in both
        {"\u05D4\u05E1\u05E4\u05E8", 1},  // הספר: only in והספר
    };
    for (const auto& [query, count] : cases) {
        Statement match = database.prepare("SELECT count(*) FROM t WHERE t MATCH ?1");
        // The double quotes make the word an FTS5 string, so it is matched as text and not read as
        // query syntax.
        match.bind_text(1, std::string("\"") + query + "\"");
        ASSERT_EQ(match.step(), Step::Row);
        EXPECT_EQ(match.column_integer(0), count) << query;
    }
}

TEST(DatabaseFile, ANewFileIsMadeInWalModeWithEveryStep)
{
    TempDir temp;
    // The path passes through sub and back out, so sub has to exist before the open on systems
    // that resolve a path folder by folder.
    const auto file = temp / "sub/../q.db";
    std::filesystem::create_directories(temp / "sub");
    OpenedFile opened = open_file(file, both_steps);
    EXPECT_EQ(opened.found, FileFound::Usable);
    EXPECT_FALSE(opened.set_aside);
    EXPECT_EQ(opened.database.schema_version(), 2);
    EXPECT_EQ(texts(opened.database, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // Unlike WAL mode, which is stored in the file, this setting belongs to the connection, so it
    // has to be read through the one that open_file returned.
    EXPECT_EQ(texts(opened.database, "PRAGMA synchronous"), std::vector<std::string>{"1"});  // NORMAL
    EXPECT_EQ(texts(opened.database, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"notes", "tags"}));
}

TEST(DatabaseFile, AnOlderFileTakesTheLaterStepsAndKeepsItsRows)
{
    TempDir temp;
    const auto file = temp / "q.db";
    {
        // Only the first step is applied here, and the block closes the file before it is opened
        // again with both.
        OpenedFile opened = open_file(file, std::span(both_steps).first(1));
        opened.database.run("INSERT INTO notes (text) VALUES ('old')");
    }
    ::testing::internal::CaptureStderr();
    OpenedFile opened = open_file(file, both_steps);
    // An ordinary upgrade is silent; a note on standard error is for files that are set aside.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(opened.found, FileFound::Usable);
    EXPECT_EQ(opened.database.schema_version(), 2);
    EXPECT_EQ(texts(opened.database, "SELECT text FROM notes"), std::vector<std::string>{"old"});
    // This insert throws unless the second step really created its table, whatever the version
    // number says.
    opened.database.run("INSERT INTO tags VALUES ('new')");
}

// Makes a usable file of several pages at `file`, then spoils it.
struct SpoiledFile : testing::Named {
    // Runs while no connection is open, on a file whose content has all been moved out of the
    // journal.
    std::function<void(const std::filesystem::path& file)> spoil;
    FileFound found;
    std::string reason;  // a word of the note
};

class SpoiledFiles : public ::testing::TestWithParam<SpoiledFile> {};

TEST_P(SpoiledFiles, AreSetAsideWithANoteAndANewFileIsMade)
{
    const SpoiledFile& c = GetParam();
    TempDir temp;
    const auto file = temp / "quillmere.db";
    {
        OpenedFile opened = open_file(file, both_steps);
        // Forty rows of 1800 hex digits make about 72000 bytes, more than 17 pages of 4096, so
        // cutting the file in half or overwriting its fourth page hits pages in use. The
        // checkpoint moves everything into the main file and empties the journal; otherwise the
        // spoiling could miss content still held there.
        opened.database.run(
            "INSERT INTO notes (text) SELECT hex(randomblob(900)) FROM"
            " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) SELECT i FROM n);"
            "PRAGMA wal_checkpoint(TRUNCATE);");
    }
    c.spoil(file);
    // Taken after the spoiling, to show below that the file is set aside byte for byte, with no
    // attempt at repair.
    const std::string spoiled = read_file(file);
    // A journal beside the spoiled file, one SQLite cannot read, must not stay beside
    // the new one; where SQLite could read it, the examination already took it in.
    temp.write("quillmere.db-wal", "stale journal");

    ::testing::internal::CaptureStderr();
    OpenedFile opened = open_file(file, both_steps);
    const std::string note = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(opened.found, c.found);
    ASSERT_TRUE(opened.set_aside);
    EXPECT_EQ(opened.set_aside->parent_path(), file.parent_path());
    EXPECT_EQ(read_file(*opened.set_aside), spoiled);
    const auto new_journal = temp / "quillmere.db-wal";
    // The new database is open in WAL mode and may have a journal of its own under this name, so
    // only the stale content is ruled out, not the file.
    EXPECT_FALSE(std::filesystem::exists(new_journal) && read_file(new_journal) == "stale journal");
    // Together with the next check this means the note is exactly one line: a single line break,
    // and that at the end.
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
    EXPECT_EQ(note.back(), '\n');
    EXPECT_NE(note.find(utf8_of(opened.set_aside->filename())), std::string::npos) << note;
    EXPECT_NE(note.find(c.reason), std::string::npos) << note;
    EXPECT_EQ(opened.database.schema_version(), 2);
    // The new file starts empty: rows are not carried over from the spoiled one, even where it is
    // sound but newer.
    EXPECT_EQ(texts(opened.database, "SELECT text FROM notes"), std::vector<std::string>{});
    EXPECT_EQ(opened.database.quick_check_problems(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Database, SpoiledFiles,
    ::testing::Values(
        SpoiledFile{{"text_file"},
                    [](const std::filesystem::path& file) {
                        std::filesystem::remove(file);
                        std::ofstream(file, std::ios::binary) << "{\"not\": \"a database\"}";
                    },
                    FileFound::Damaged, "not a database"},
        SpoiledFile{{"header_overwritten"},
                    [](const std::filesystem::path& file) { overwrite(file, 0, "SQLite format 9"); },
                    FileFound::Damaged, "damaged"},
        SpoiledFile{{"cut_short"},
                    [](const std::filesystem::path& file) {
                        // The header at the front survives, but the pages of the second half are
                        // gone.
                        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
                    },
                    FileFound::Damaged, "damaged"},
        SpoiledFile{{"page_overwritten"},
                    [](const std::filesystem::path& file) {
                        // Offset 12288 is the start of the fourth page. The file's own header
                        // stays intact, so the damage shows only when the pages themselves are
                        // examined.
                        overwrite(file, 3 * 4096, std::string(64, '\xff'));
                    },
                    FileFound::Damaged, "damaged"},
        SpoiledFile{{"newer_schema"},
                    [](const std::filesystem::path& file) {
                        // Opened directly, without the schema steps. The file stays sound; only
                        // its version, 3, is above the 2 known here. The checkpoint puts that
                        // version into the main file, whose bytes the test compares.
                        Database database = Database::open(file);
                        database.run("PRAGMA user_version=3; PRAGMA wal_checkpoint(TRUNCATE);");
                    },
                    FileFound::Newer, "newer"}),
    testing::case_name);

TEST(DatabaseFile, SpoiledFilesSetAsideInTheSameSecondKeepNamesOfTheirOwn)
{
    TempDir temp;
    const auto file = temp / "quillmere.db";
    std::vector<std::filesystem::path> asides;
    ::testing::internal::CaptureStderr();
    // Each round spoils the same path again after the previous database has closed. Rounds this
    // quick can fall within one second, so a name made from the time alone could repeat.
    for (int i = 0; i < 3; ++i) {
        temp.write("quillmere.db", "garbage " + std::to_string(i));
        OpenedFile opened = open_file(file, both_steps);
        ASSERT_TRUE(opened.set_aside);
        asides.push_back(*opened.set_aside);
    }
    ::testing::internal::GetCapturedStderr();
    for (int i = 0; i < 3; ++i) {
        // The number in each text tells the files apart: if a later round had replaced an earlier
        // file, that file would hold the wrong number.
        EXPECT_EQ(read_file(asides[i]), "garbage " + std::to_string(i));
    }
}

}  // namespace
}  // namespace qm::db
