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
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qm::db {
namespace {

using testing::read_file;
using testing::TempDir;

// The number of steps applied is the file's schema version, so the order is fixed: a file made
// with the first step alone is at version 1 and takes only the second.
constexpr SchemaStep first_step = "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL);";
constexpr SchemaStep second_step = "CREATE TABLE tags (name TEXT NOT NULL PRIMARY KEY);";
constexpr SchemaStep both_steps[] = {first_step, second_step};

// Steps the query to its end and copies the first column of each row. The copy matters because
// SQLite's text is good only until the next step.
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
    // Opening for both reading and writing keeps the file's contents; opening for writing alone
    // would empty it first.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(at);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Database, StatementsBindAndReadEachTypeAndRunAgainAfterAReset)
{
    Database database = Database::in_memory();
    // A STRICT table's ANY column stores a value just as it was bound, so the types read back
    // below are those of the bind calls.
    database.run("CREATE TABLE t (value ANY) STRICT;");
    Statement insert = database.prepare("INSERT INTO t VALUES (?1)");
    // A value past 32 bits, which a binding or a read narrowed to int would lose.
    insert.bind_integer(1, int64_t{1} << 40).run();
    insert.bind_real(1, 0.25).run();
    // Nine bytes: six for the three Hebrew letters, a NUL, the x and the literal's closing NUL.
    // They come back whole only if the length is carried, not found by looking for a NUL.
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
        EXPECT_FALSE(error.means_damage());
    }
    database.run(first_step);
    Statement insert = database.prepare("INSERT INTO notes (id, text) VALUES (1, ?1)");
    // The parameter was never bound, so it is null and the column's constraint refuses it.
    EXPECT_THROW(insert.run(), DatabaseError);  // NOT NULL
    // The failed statement was reset and runs again.
    insert.bind_text(1, "a").run();
    // Both runs used id 1, so the second could succeed only because the first left no row behind.
    EXPECT_EQ(texts(database, "SELECT text FROM notes"), std::vector<std::string>{"a"});
}

TEST(Database, ATransactionLeftUncommittedIsRolledBack)
{
    Database database = Database::in_memory();
    database.run(first_step);
    {
        // The block ends without commit(), so the transaction's destructor has to undo the insert
        // before the next transaction begins.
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
    // The deadline lies in the past already, so the outcome does not depend on how fast the
    // machine counts.
    database.set_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    try {
        statement.step();
        ADD_FAILURE() << "the statement ran past its deadline";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.means_interrupted()) << error.what();
        EXPECT_FALSE(error.means_damage());
    }
    // The deadline belongs to the connection, not to the statement: while it stands, a new run
    // would be stopped as well. The full count below shows that the statement started afresh.
    database.set_deadline(std::nullopt);
    ASSERT_EQ(statement.step(), Step::Row);
    EXPECT_EQ(statement.column_integer(0), 200000);
}

// The tokenizer every connection knows: folded words, and a document's Hebrew words
// also without their prefix letters, marked, where a query's are taken as written and
// find both forms unless the string asks for exact forms only.
TEST(Database, FullTextTablesFoldWordsAndFindHebrewWordsUnderTheirPrefixes)
{
    Database database = Database::in_memory();
    database.run("CREATE VIRTUAL TABLE t USING fts5(text, tokenize = 'words')");
    // Row 2 is the word of row 3 with two prefix letters before it. It is indexed as written and,
    // marked, with one and with both letters cut, which is why a plain search for the bare word
    // counts two rows.
    database.run("INSERT INTO t (rowid, text) VALUES (1, 'Caf\u00E9'), (2, '\u05D5\u05D4\u05E1\u05E4\u05E8'), "
                 "(3, '\u05E1\u05E4\u05E8')");
    const std::string exact(1, exact_forms_only);
    const std::pair<std::string, int64_t> cases[] = {
        {"CAFE", 1},
        {"\u05E1\u05E4\u05E8", 2},      // ספר: in both
        {"\u05D4\u05E1\u05E4\u05E8", 1},  // הספר: only in והספר
        {exact + "CAFE", 1},
        {exact + "\u05E1\u05E4\u05E8", 1},      // ספר as written: only in ספר
        {exact + "\u05D4\u05E1\u05E4\u05E8", 0},  // הספר is written nowhere
        {exact + "\u05D5\u05D4\u05E1\u05E4\u05E8", 1},
    };
    for (const auto& [query, count] : cases) {
        Statement match = database.prepare("SELECT count(*) FROM t WHERE t MATCH ?1");
        // The quotes make the word an FTS5 string, so the leading character that asks for exact
        // forms reaches the tokenizer and is not parsed as query syntax.
        match.bind_text(1, "\"" + query + "\"");
        ASSERT_EQ(match.step(), Step::Row);
        EXPECT_EQ(match.column_integer(0), count) << query;
    }
    // The forms cut are kept apart from every word's own.
    database.run("CREATE VIRTUAL TABLE terms USING fts5vocab(t, 'row')");
    const std::string mark(1, cut_form_mark);
    // Five terms from three rows: the two cut forms of row 2, which sort first by their mark, then
    // the folded "cafe" and the two Hebrew words as written. The bare word appears twice, marked
    // from row 2 and unmarked from row 3.
    EXPECT_EQ(texts(database, "SELECT term FROM terms ORDER BY term"),
              (std::vector<std::string>{mark + "\u05D4\u05E1\u05E4\u05E8", mark + "\u05E1\u05E4\u05E8", "cafe",
                                        "\u05D5\u05D4\u05E1\u05E4\u05E8", "\u05E1\u05E4\u05E8"}));
}

TEST(DatabaseFile, ANewFileIsMadeInWalModeWithEveryStep)
{
    TempDir temp;
    // The path goes through "sub/..", which the system can resolve only once "sub" exists; hence
    // the folder made next.
    const auto file = temp / "sub/../q.db";
    std::filesystem::create_directories(temp / "sub");
    OpenedFile opened = open_file(file, both_steps);
    EXPECT_EQ(opened.found, FileFound::Usable);
    EXPECT_FALSE(opened.set_aside);
    EXPECT_EQ(opened.database.schema_version(), 2);
    EXPECT_EQ(texts(opened.database, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(texts(opened.database, "PRAGMA synchronous"), std::vector<std::string>{"1"});  // NORMAL
    EXPECT_EQ(texts(opened.database, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"notes", "tags"}));
}

TEST(DatabaseFile, AnOlderFileTakesTheLaterStepsAndKeepsItsRows)
{
    TempDir temp;
    const auto file = temp / "q.db";
    {
        // Given only the first step, this makes a file as an older program would have left it:
        // version 1, with no tags table. The block closes it before it is opened again.
        OpenedFile opened = open_file(file, std::span(both_steps).first(1));
        opened.database.run("INSERT INTO notes (text) VALUES ('old')");
    }
    ::testing::internal::CaptureStderr();
    OpenedFile opened = open_file(file, both_steps);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(opened.found, FileFound::Usable);
    EXPECT_EQ(opened.database.schema_version(), 2);
    EXPECT_EQ(texts(opened.database, "SELECT text FROM notes"), std::vector<std::string>{"old"});
    // Succeeds only if the second step really ran, and not just the version number moved.
    opened.database.run("INSERT INTO tags VALUES ('new')");
}

// Makes a usable file of several pages at `file`, then spoils it.
struct SpoiledFile : testing::Named {
    // Called once the file is closed and its log is emptied into it, so the edit meets the pages
    // themselves.
    std::function<void(const std::filesystem::path& file)> spoil;
    FileFound found;
    std::string reason;  // a word of the note
};

class SpoiledFiles : public ::testing::TestWithParam<SpoiledFile> {};

// Each case makes a good file, spoils it, and opens it again. The old bytes must survive under
// another name in the same folder, one line on stderr must tell of it, and an empty, working file
// must stand in the old place.
TEST_P(SpoiledFiles, AreSetAsideWithANoteAndANewFileIsMade)
{
    const SpoiledFile& c = GetParam();
    TempDir temp;
    const auto file = temp / "quillmere.db";
    {
        OpenedFile opened = open_file(file, both_steps);
        // Forty rows of 1,800 hex digits each, some 72,000 bytes, so that there are pages to spoil
        // beyond the first few. The checkpoint moves them out of the log; otherwise the cases
        // would edit a file that lacks them.
        opened.database.run(
            "INSERT INTO notes (text) SELECT hex(randomblob(900)) FROM"
            " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) SELECT i FROM n);"
            "PRAGMA wal_checkpoint(TRUNCATE);");
    }
    c.spoil(file);
    // Read after the spoiling and before the opening, to show that the file set aside is the
    // spoiled one byte for byte, with nothing mended in it.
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
    // The new file may have a journal of its own under this name, so the test looks at the
    // contents and not at whether the file exists.
    EXPECT_FALSE(std::filesystem::exists(new_journal) && read_file(new_journal) == "stale journal");
    // One newline, and that one at the end (checked next), means the note is exactly one line.
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
    EXPECT_EQ(note.back(), '\n');
    EXPECT_NE(note.find(utf8_of(opened.set_aside->filename())), std::string::npos) << note;
    EXPECT_NE(note.find(c.reason), std::string::npos) << note;
    EXPECT_EQ(opened.database.schema_version(), 2);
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
                        // The first page survives, so the file still looks like a database, but
                        // its header counts pages that are no longer there.
                        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
                    },
                    FileFound::Damaged, "damaged"},
        SpoiledFile{{"page_overwritten"},
                    [](const std::filesystem::path& file) {
                        // The fourth page of 4096 bytes starts at 12288. Its first 64 bytes hold
                        // the page's own header, while the file's header stays good, so the damage
                        // shows only when that page is read.
                        overwrite(file, 3 * 4096, std::string(64, '\xff'));
                    },
                    FileFound::Damaged, "damaged"},
        SpoiledFile{{"newer_schema"},
                    [](const std::filesystem::path& file) {
                        Database database = Database::open(file);
                        // Version 3 is one more than the two steps known here. The checkpoint puts
                        // the number into the file itself, where the comparison of bytes expects
                        // it.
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
    for (int i = 0; i < 3; ++i) {
        // Writes over the good file that the round before made; that round's connection closed at
        // the end of the loop's body.
        temp.write("quillmere.db", "garbage " + std::to_string(i));
        OpenedFile opened = open_file(file, both_steps);
        ASSERT_TRUE(opened.set_aside);
        asides.push_back(*opened.set_aside);
    }
    ::testing::internal::GetCapturedStderr();
    for (int i = 0; i < 3; ++i) {
        // Had two rounds shared a name, the later garbage would have replaced the earlier, and one
        // of these would read the wrong number.
        EXPECT_EQ(read_file(asides[i]), "garbage " + std::to_string(i));
    }
}

// A small store over a shared file, as the program's stores are: notes that the user
// wrote (every readable row kept), and tags and bodies with a text index that can be
// made again (kept whole or not at all).
constexpr SchemaStep store_steps[] = {
    "CREATE TABLE notes (text TEXT NOT NULL PRIMARY KEY) STRICT;",
    "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL);",
    "CREATE VIRTUAL TABLE bodies USING fts5(text, tokenize = 'words');",
};

// The groups decide what a repair may lose. A damaged page of notes costs only its own rows, while
// the loss of either tags or bodies empties both, so that the two never disagree. Three steps make
// the current version 3.
FileLayout store_layout()
{
    return FileLayout{store_steps, {{{"notes"}, Keep::ReadableRows}, {{"tags", "bodies"}, Keep::WholeOrNothing}}, "bodies"};
}

// One connection with the statements a store uses on it, prepared once and run many times.
struct NoteStatements {
    // The parameter is moved from first, so the statements are prepared on the member. Preparing
    // fails when a table is missing, so a connection to a file without one of these tables cannot
    // be built.
    explicit NoteStatements(Database opened)
        : database(std::move(opened)),
          insert(database.prepare("INSERT INTO notes (text) VALUES (?1)")),
          insert_tag(database.prepare("INSERT INTO tags (name) VALUES (?1)")),
          insert_body(database.prepare("INSERT INTO bodies (text) VALUES (?1)")),
          list(database.prepare("SELECT text FROM notes ORDER BY rowid")),
          find(database.prepare("SELECT count(*) FROM bodies WHERE bodies MATCH ?1"))
    {
    }
    // Must stay the first member: members are built in this order and destroyed in reverse, so the
    // statements are made after the connection and finalized before it closes.
    Database database;
    Statement insert;
    Statement insert_tag;
    Statement insert_body;
    Statement list;
    Statement find;
};

// A store as the program would write one: it asks for a connection at each use and keeps none
// between uses, so a file repaired or replaced meanwhile is picked up by the next call.
class NoteStore {
public:
    explicit NoteStore(SharedFile& file) : connections_(file) {}

    void add(std::string_view text)
    {
        auto c = connections_.writing();
        // Declared after the connection, so it ends first. If one of the three inserts throws, its
        // destructor rolls back the others, and no note is left without its tag and body.
        Transaction transaction(c->database);
        c->insert.bind_text(1, text).run();
        c->insert_tag.bind_text(1, text).run();
        c->insert_body.bind_text(1, text).run();
        transaction.commit();
    }
    std::vector<std::string> notes()
    {
        std::vector<std::string> all;
        // No connection means there is no file to read yet, which counts as no notes. Reading must
        // not make the file.
        if (auto c = connections_.reading()) {
            // A SELECT left unfinished keeps its read transaction open, which would show later
            // reads an old snapshot and hold back the emptying of the log. The guard covers a step
            // that throws as well.
            ResetAfter reset{c->list};
            while (c->list.step() == Step::Row) {
                all.emplace_back(c->list.column_text(0));
            }
        }
        return all;
    }
    int64_t found(std::string_view word)
    {
        auto c = connections_.reading();
        if (!c) {
            return 0;
        }
        ResetAfter reset{c->find};
        c->find.bind_text(1, word);
        // A count gives one row even when nothing matches, so -1 stands apart from both "not
        // found" and "no file", which are 0.
        return c->find.step() == Step::Row ? c->find.column_integer(0) : -1;
    }

private:
    StoreConnections<NoteStatements> connections_;
};

// Notes long enough to fill several pages of the file each few, "note 0 ..." on.
std::vector<std::string> long_notes(int count)
{
    std::vector<std::string> notes;
    for (int k = 0; k < count; ++k) {
        // The number keeps the texts distinct, as the table's primary key needs: notes 1 and 27
        // are both filled with b. Each holds the word "note", so a search for it counts the notes.
        // At some 700 bytes, about five fit a page of 4096.
        notes.push_back("note " + std::to_string(k) + " " + std::string(700, static_cast<char>('a' + k % 26)));
    }
    return notes;
}

// Counts places, not lines: words that occur twice in one line count twice. The callers look for
// phrases expected once in a message.
size_t lines_holding(const std::string& text, std::string_view words)
{
    size_t count = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::filesystem::path> set_aside_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        // Only the database files count. A journal set aside with its file carries the same mark
        // in its name and would otherwise make one repair look like two.
        if (utf8_of(item.path().filename()).find(".damaged-") != std::string::npos &&
            item.path().extension() != ".db-wal" && utf8_of(item.path().filename()).find("-wal") == std::string::npos &&
            utf8_of(item.path().filename()).find("-shm") == std::string::npos) {
            found.push_back(item.path());
        }
    }
    return found;
}

// Gives each test a folder of its own and a path in it where nothing exists yet, neither the file
// nor its "data" folder.
class SharedFileTest : public ::testing::Test {
protected:
    // Makes the file with `notes` in a run of its own, and checkpoints it, so that its
    // pages are in the file itself.
    void make_file(const std::vector<std::string>& notes)
    {
        {
            // The block closes the store and the shared file before the checkpoint, since a
            // connection still reading could keep the log from being emptied.
            SharedFile shared(file, store_layout());
            NoteStore store(shared);
            for (const std::string& note : notes) {
                store.add(note);
            }
        }
        Database::open(file).run("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    TempDir temp;
    const std::filesystem::path file = temp / "data/quillmere.db";
};

TEST_F(SharedFileTest, ALookWritesNothingAndTheFirstSaveMakesTheFileAndItsFolder)
{
    SharedFile shared(file, store_layout());
    NoteStore store(shared);
    EXPECT_EQ(store.notes(), std::vector<std::string>{});
    EXPECT_EQ(store.found("word"), 0);
    // Even the folder must be missing after the two looks; the first save makes it along with the
    // file.
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    store.add("first word");
    EXPECT_EQ(store.notes(), std::vector<std::string>{"first word"});
    EXPECT_EQ(store.found("word"), 1);
    EXPECT_EQ(Database::open(file).schema_version(), 3);
}

// Nothing is ever kept in memory instead: a save the file cannot take fails, and the
// file is tried again at each use, so the first save once it can be made is on disk.
TEST_F(SharedFileTest, AFileThatCannotBeMadeIsUnavailableUntilItCanSaidOnceEach)
{
    // A plain file takes the folder's name, so the folder cannot be made until it is removed
    // below.
    temp.write("data", "a file where the folder should be");
    ::testing::internal::CaptureStderr();
    {
        SharedFile shared(file, store_layout());
        NoteStore store(shared);
        EXPECT_THROW(store.add("lost"), StoreUnavailable);
        EXPECT_THROW(store.add("lost again"), StoreUnavailable);
        EXPECT_EQ(store.notes(), std::vector<std::string>{});  // no file: nothing to read
        std::filesystem::remove(temp / "data");
        store.add("kept");
        store.add("kept too");
        EXPECT_EQ(store.notes(), (std::vector<std::string>{"kept", "kept too"}));
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Two saves failed and two succeeded after that, yet each change of state is told once.
    EXPECT_EQ(lines_holding(said, "cannot be used now"), 1u) << said;
    EXPECT_EQ(lines_holding(said, "can be used again"), 1u) << said;
    // A second SharedFile has only the disk to read from, so this shows that the notes were saved
    // there and that the refused ones were not kept for later.
    SharedFile again(file, store_layout());
    EXPECT_EQ(NoteStore(again).notes(), (std::vector<std::string>{"kept", "kept too"}));
}

// A current file opens without the write lock; a save waits its bound and fails, and
// saves again once the lock is let go.
TEST_F(SharedFileTest, WhileAnotherHoldsTheWriteLockReadsWorkAndASaveFailsInItsTime)
{
    // The file must exist with every step applied: bringing one up to date writes to it and would
    // need the lock that is held below.
    make_file({"before"});
    Database holder = Database::open(file);
    // Takes the write lock at once, without writing anything. In WAL mode readers go on beside it.
    holder.run("BEGIN IMMEDIATE");
    // A short wait, so that the refused save gives up after a fifth of a second.
    SharedFile shared(file, store_layout(), SharedFileOptions{.wait = std::chrono::milliseconds(200)});
    NoteStore store(shared);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store.notes(), std::vector<std::string>{"before"});
    EXPECT_EQ(store.found("before"), 1);
    EXPECT_THROW(store.add("refused"), StoreUnavailable);
    // The failed save must not have spoiled the store for reading, nor left its note behind.
    EXPECT_EQ(store.notes(), std::vector<std::string>{"before"});
    holder.run("ROLLBACK");
    store.add("after");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_holding(said, "cannot be used now"), 1u) << said;
    EXPECT_EQ(store.notes(), (std::vector<std::string>{"before", "after"}));
}

TEST_F(SharedFileTest, AReadDoesNotWaitForASaveThatWaitsForTheLock)
{
    make_file({"before"});
    // Twice as long as the 30 seconds the read is given below. A read stuck behind the save would
    // therefore miss its time before the save gave up and let it through.
    SharedFile shared(file, store_layout(), SharedFileOptions{.wait = std::chrono::seconds(60)});
    NoteStore store(shared);
    // Opens the file for reading before the lock is taken, so the later read is held up by nothing
    // but the save, if at all.
    EXPECT_EQ(store.notes(), std::vector<std::string>{"before"});
    Database holder = Database::open(file);
    holder.run("BEGIN IMMEDIATE");
    std::promise<void> started;
    auto save = std::async(std::launch::async, [&] {
        // Tells that the thread is running, not that the save has reached the lock already.
        started.set_value();
        store.add("after");
    });
    started.get_future().wait();
    auto read = std::async(std::launch::async, [&] { return store.notes(); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read waited for the save";
    EXPECT_EQ(read.get(), std::vector<std::string>{"before"});
    holder.run("ROLLBACK");
    // Throws again here if the save failed, so a save refused after the lock was let go fails the
    // test.
    save.get();
    EXPECT_EQ(store.notes(), (std::vector<std::string>{"before", "after"}));
}

// A file spoiled between runs, found at opening and repaired, keeping the notes.
struct SpoiledStore : testing::Named {
    // Runs between two openings of the file, when no store has it open.
    std::function<void(const std::filesystem::path& file)> spoil;
    bool set_aside;       // or mended in place
    // When false, some notes must be missing and some left, and each one left must be an original,
    // unchanged.
    bool every_note;      // kept, or some of them
    // These are kept together or not at all, so a search for "note" afterwards finds all 60 or 0,
    // and no number between.
    bool texts_kept;      // tags and bodies
    std::string reason;   // words of the note on stderr
};

class SpoiledStores : public SharedFileTest, public ::testing::WithParamInterface<SpoiledStore> {};

TEST_P(SpoiledStores, AreFoundAtOpeningAndRepairedKeepingTheNotes)
{
    const SpoiledStore& c = GetParam();
    const std::vector<std::string> notes = long_notes(60);
    make_file(notes);
    c.spoil(file);
    ::testing::internal::CaptureStderr();
    SharedFile shared(file, store_layout());
    NoteStore store(shared);
    // The first use opens the file, and so finds and repairs the damage; it has to happen while
    // stderr is captured.
    const std::vector<std::string> kept = store.notes();
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(set_aside_files(file.parent_path()).size(), c.set_aside ? 1u : 0u);
    if (c.every_note) {
        EXPECT_EQ(kept, notes);
    } else {
        EXPECT_FALSE(kept.empty());
        EXPECT_LT(kept.size(), notes.size());
        for (const std::string& note : kept) {
            // A row pieced together from damaged bytes would not match any original and fails
            // here.
            EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note.substr(0, 10);
        }
    }
    EXPECT_EQ(store.found("note"), c.texts_kept ? 60 : 0);
    store.add("a new note");
    // The save went through all three tables, so the repaired file takes writes and its index is
    // in use again.
    EXPECT_EQ(store.found("new"), 1);
    Database check = Database::open(file);
    EXPECT_EQ(check.quick_check_problems(), "");
    // FTS5 compares the index with the stored text and answers with an error if they differ, which
    // throws and fails the test. The quick check above does not make that comparison.
    check.run("INSERT INTO bodies(bodies) VALUES('integrity-check')");
}

INSTANTIATE_TEST_SUITE_P(
    Database, SpoiledStores,
    ::testing::Values(
        // The index's segments (its structure and averages are rows 1 and 10).
        SpoiledStore{{"text_index_rows_overwritten"},
                     [](const std::filesystem::path& file) {
                         // Random bytes of the same length leave the database's own pages well
                         // formed; only FTS5 can see the damage. The texts lie in a table of their
                         // own, from which the index can be made again in place.
                         Database::open(file).run("UPDATE bodies_data SET block = randomblob(length(block)) "
                                                  "WHERE id > 10; PRAGMA wal_checkpoint(TRUNCATE);");
                     },
                     false, true, true, "text index"},
        // An index whose table cannot even be opened.
        SpoiledStore{{"text_index_structure_overwritten"},
                     [](const std::filesystem::path& file) {
                         // Without the condition on id, the structure row is spoiled too. The file
                         // is then set aside, and tags and bodies start empty while the notes are
                         // carried over.
                         Database::open(file).run("UPDATE bodies_data SET block = randomblob(length(block));"
                                                  "PRAGMA wal_checkpoint(TRUNCATE);");
                     },
                     true, true, false, "damaged"},
        // A structure record whose sizes ask for more memory than there is: FTS5 answers
        // "out of memory", not "malformed", to every statement that reads it.
        SpoiledStore{{"text_index_structure_asking_too_much"},
                     [](const std::filesystem::path& file) {
                         // Only the structure row changes. The error looks like a shortage of
                         // memory, yet the outcome must be the same as for plain damage.
                         Database::open(file).run("UPDATE bodies_data SET block = x'bd0d4e600353564f96e0c9d2' "
                                                  "WHERE id = 10; PRAGMA wal_checkpoint(TRUNCATE);");
                     },
                     true, true, false, "damaged"},
        SpoiledStore{{"table_dropped_under_its_version"},
                     [](const std::filesystem::path& file) {
                         // The version still says 3, so it alone would pass the file as current.
                         // The bodies are intact but share a group with tags, and so go as well:
                         // the search then finds 0.
                         Database::open(file).run("DROP TABLE tags; PRAGMA wal_checkpoint(TRUNCATE);");
                     },
                     true, true, false, "table tags is missing"},
        SpoiledStore{{"text_table_of_the_index_dropped"},
                     [](const std::filesystem::path& file) {
                         // This is the table in which FTS5 keeps the texts themselves. Without it
                         // there is nothing to make the index from again.
                         Database::open(file).run("DROP TABLE bodies_content; PRAGMA wal_checkpoint(TRUNCATE);");
                     },
                     true, true, false, "bodies_content is missing"},
        SpoiledStore{{"pages_of_the_notes_overwritten"},
                     [](const std::filesystem::path& file) {
                         // A leaf of the notes table's middle: the rows before and after it can be read.
                         std::vector<int64_t> leaves;
                         {
                             // The block ends the query and closes the connection before the
                             // file's bytes are changed behind SQLite's back.
                             Database database = Database::open(file);
                             Statement pages = database.prepare(
                                 "SELECT pageno FROM dbstat WHERE name = 'notes' AND pagetype = 'leaf' ORDER BY pageno");
                             while (pages.step() == Step::Row) {
                                 leaves.push_back(pages.column_integer(0));
                             }
                         }
                         // At least three leaves, so that the middle one has rows on both sides:
                         // with five, index 2 is taken.
                         ASSERT_GT(leaves.size(), 2u);
                         // SQLite numbers pages from 1, so page 7 starts at 6 * 4096 = 24576. The
                         // whole page is lost, but no page of tags or bodies is touched, and those
                         // are kept.
                         overwrite(file, (leaves[leaves.size() / 2] - 1) * 4096, std::string(4096, '\xff'));
                     },
                     true, false, true, "damaged"}),
    testing::case_name);

// Damage met by one store's statement is repaired for every store of the file.
TEST_F(SharedFileTest, DamageMetAtRunTimeIsRepairedForEveryStore)
{
    const std::vector<std::string> notes = long_notes(20);
    make_file(notes);
    SharedFile shared(file, store_layout());
    NoteStore searching(shared);
    NoteStore listing(shared);
    // Both stores use the file before it is damaged, so the check made at opening has passed and
    // only a running statement can meet the damage.
    EXPECT_EQ(searching.found("note"), 20);
    EXPECT_EQ(listing.notes(), notes);
    Database::open(file).run("UPDATE bodies_data SET block = randomblob(length(block)) WHERE id > 10");
    ::testing::internal::CaptureStderr();
    // The use that meets the damage cannot be answered; the next ones find the file repaired.
    EXPECT_THROW(searching.found("note"), StoreUnavailable);
    // The other store, which never met the damage itself, goes on with all its notes.
    EXPECT_EQ(listing.notes(), notes);
    EXPECT_EQ(searching.found("note"), 20);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // One line for two stores: the repair was made once, for the file, and not again by the second
    // store.
    EXPECT_EQ(lines_holding(said, "text index"), 1u) << said;
    listing.add("one more note");
    // The note saved through one store is found through the other, so both use the same repaired
    // file.
    EXPECT_EQ(searching.found("note"), 21);
}

TEST_F(SharedFileTest, ATableDroppedWhileTheStoresRunIsFoundAndTheNotesKept)
{
    const std::vector<std::string> notes = long_notes(5);
    make_file(notes);
    SharedFile shared(file, store_layout());
    NoteStore store(shared);
    EXPECT_EQ(store.notes(), notes);
    // Done through another connection, under statements that the store has prepared already.
    Database::open(file).run("DROP TABLE tags");
    ::testing::internal::CaptureStderr();
    // The insert into notes comes first and succeeds; the one into tags then fails, and the
    // transaction takes the note back. That is why "refused" is missing from the list expected
    // below.
    EXPECT_THROW(store.add("refused"), StoreUnavailable);
    store.add("saved");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("table tags is missing"), std::string::npos) << said;
    std::vector<std::string> expected = notes;
    expected.push_back("saved");
    EXPECT_EQ(store.notes(), expected);
}

// Windows deletes no file SQLite holds open (it shares none for deleting).
class SharedFileOnLinux : public SharedFileTest {};

TEST_F(SharedFileOnLinux, AFileDeletedOrReplacedUnderTheStoresIsMadeAgainAndToldToItsHandlers)
{
    SharedFile shared(file, store_layout());
    int changes = 0;
    shared.on_change([&](Database& database) {
        ++changes;
        // The text is the table's primary key, so OR IGNORE lets the handler run on a file that
        // has the row already.
        database.run("INSERT OR IGNORE INTO notes (text) VALUES ('kept in memory')");
    });
    NoteStore store(shared);
    store.add("first");
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
        // Linux lets an open file be deleted, and connections to it go on working on a file
        // without a name. Saves would succeed there and be lost, so the store has to notice that
        // the path no longer leads to its file.
        std::filesystem::remove(temp / ("data/quillmere.db" + std::string(suffix)));
    }
    store.add("second");
    // One call for the file made again, and none for the first making by the save above.
    EXPECT_EQ(changes, 1);
    // "first" went with the deleted file. The handler's row stands before "second", so the handler
    // ran before the save that found the change was written.
    EXPECT_EQ(store.notes(), (std::vector<std::string>{"kept in memory", "second"}));
    {
        SharedFile other(temp / "other/quillmere.db", store_layout());
        NoteStore(other).add("another file's");
    }
    // Only the main file is renamed below, so its rows must be moved out of its log first.
    Database::open(temp / "other/quillmere.db").run("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::rename(temp / "other/quillmere.db", file);
    store.add("third");
    EXPECT_EQ(changes, 2);
    // The replacing file keeps its own row; the handler adds its row to it, and then the save
    // follows.
    EXPECT_EQ(store.notes(), (std::vector<std::string>{"another file's", "kept in memory", "third"}));
    SharedFile again(file, store_layout());
    EXPECT_EQ(NoteStore(again).notes(), (std::vector<std::string>{"another file's", "kept in memory", "third"}));
}

TEST_F(SharedFileTest, TheLogIsBoundedAndEmptiedOnceTheWritesStop)
{
    // The checkpoint comes after 50 milliseconds without a write, so that the test need not wait
    // for the usual pause.
    SharedFile shared(file, store_layout(), SharedFileOptions{.idle_before_checkpoint = std::chrono::milliseconds(50)});
    NoteStore store(shared);
    for (const std::string& note : long_notes(40)) {
        store.add(note);
    }
    Database inspecting = Database::open(file);
    // The limit, 4 * 1024 * 1024 bytes, is a setting of each connection, not of the file, so this
    // shows that a plain open sets it too.
    EXPECT_EQ(texts(inspecting, "PRAGMA journal_size_limit"), std::vector<std::string>{"4194304"});
    const auto log = temp / "data/quillmere.db-wal";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until the log is empty, as the checkpoint comes at a time of its own. The minute's
    // limit is reached only on a failure. The connections still open keep the log file in place;
    // SQLite would delete it when the last one closes.
    while (std::filesystem::file_size(log) > 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    // Emptying the log must have moved the notes into the file, not dropped them.
    EXPECT_EQ(store.notes().size(), 40u);
}

}  // namespace
}  // namespace qm::db
