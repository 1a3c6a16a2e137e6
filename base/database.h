#pragma once
// The program's database file, through a small facade over SQLite: this header and
// its one implementation file are all of the program that knows SQLite.
//
// A connection belongs to one thread at a time: whoever shares one serializes its use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qm::db {

// A failed SQLite call: which call, SQLite's result code and its message.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(std::string call, int code, std::string_view message);
    const std::string& call() const noexcept { return call_; }
    int code() const noexcept { return code_; }  // the primary result code, as SQLITE_BUSY
    // The file is not a database, or its content contradicts itself.
    bool means_damage() const noexcept;
    // A statement stopped at the connection's deadline (Database::set_deadline).
    bool means_interrupted() const noexcept;

private:
    std::string call_;
    int code_;
};

enum class Step { Row, Done };
enum class ValueType { Integer, Real, Text, Blob, Null };

// A prepared statement. Parameters are numbered from 1 (?1, ?2, ...), columns from 0.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind_integer(int index, int64_t value);
    Statement& bind_real(int index, double value);
    Statement& bind_text(int index, std::string_view value);  // copied: the text may go at once
    Statement& bind_blob(int index, std::string_view bytes);  // copied too

    // The next row, or Done; a failure throws DatabaseError.
    Step step();
    // Steps to the end, for a statement that gives no rows, and resets it.
    void run();
    // Ready to run again, with every parameter unbound.
    void reset();

    ValueType column_type(int column) const;
    int64_t column_integer(int column) const;
    double column_real(int column) const;
    // Valid until the statement steps, resets or goes.
    std::string_view column_text(int column) const;
    std::string_view column_blob(int column) const;

private:
    friend class Database;
    Statement(sqlite3_stmt* statement, sqlite3* connection) : statement_(statement), connection_(connection) {}
    void check(int result, const char* call) const;

    sqlite3_stmt* statement_;
    sqlite3* connection_;
};

// Resets a statement when it goes, so that one that holds a lock of the file is reset
// even when its caller throws.
struct ResetAfter {
    Statement& statement;
    ~ResetAfter() { statement.reset(); }
};

// One step of a file's schema: SQL text of one or more statements.
using SchemaStep = std::string_view;

// An open connection. Every connection knows the full-text tokenizer "words", for FTS5
// tables made with tokenize='words': base/search_words.h's folded words, a document's
// Hebrew words also without their prefix letters (hebrew_prefix_cuts), at the same
// position, so that a query's word finds them with and without those letters.
class Database {
public:
    // Opens `file`, creating it when it is missing, in WAL mode with synchronous=NORMAL
    // (a committed write survives the process being killed; only the system's crash may
    // lose the last ones) and a busy timeout, so that another connection's write is waited
    // for. Throws DatabaseError.
    static Database open(const std::filesystem::path& file);
    // A database of this connection's own that lives as long as it does.
    static Database in_memory();

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs SQL text of one or more statements that take no parameters; their rows are dropped.
    void run(std::string_view sql);
    Statement prepare(std::string_view sql);

    // The rowid of the row this connection inserted last.
    int64_t last_insert_id() const;

    // PRAGMA user_version: the number of schema steps the file has been through.
    int64_t schema_version();
    // Runs the steps from the file's version on, each in a transaction with its new version,
    // the version read inside it, so that two connections bringing one file up to date run
    // each step once. A file already past the last step is left as it is.
    void bring_up_to_date(std::span<const SchemaStep> steps);

    // Gives the pages that deletions freed back to the system, when the file keeps a list
    // of them (auto_vacuum=INCREMENTAL, which open_file sets); the cost is that of the
    // pages freed, not of the file. Outside a transaction only.
    void return_free_pages();

    // The problems PRAGMA quick_check finds, on one line; empty when there are none. A
    // file that is no database throws DatabaseError, whose means_damage() is true.
    std::string quick_check_problems();

    // From `deadline` on, a statement that steps fails with a DatabaseError whose
    // means_interrupted() is true, until the deadline is taken away (nullopt).
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    explicit Database(sqlite3* connection) : connection_(connection) {}
    void configure();

    sqlite3* connection_;
    // Where SQLite's progress handler looks; it stays put when the connection moves.
    std::unique_ptr<std::chrono::steady_clock::time_point> deadline_;
};

// BEGIN IMMEDIATE on construction: the write lock is taken first, so a transaction
// never fails midway for another writer. Rolled back when it goes uncommitted.
class Transaction {
public:
    explicit Transaction(Database& database);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Database& database_;
    bool done_ = false;
};

// What opening the program's file found, besides the connection it gives.
enum class FileFound { Usable, Damaged, Newer };

struct OpenedFile {
    Database database;
    FileFound found = FileFound::Usable;
    std::optional<std::filesystem::path> set_aside;  // where a damaged or newer file went
};

// Opens `file` and brings it up to date with `steps`. The file keeps its freed pages in a
// list that return_free_pages empties: a file made without it is rewritten once (VACUUM)
// to have one. A file that is not a database,
// fails its quick check or comes from a later schema is set aside (renamed beside
// itself with the time in its name, its journal files with it), a one-line note says
// so on stderr, and a new file is made in its place. Throws DatabaseError when no usable
// file can be had, as in a folder that cannot be written.
OpenedFile open_file(const std::filesystem::path& file, std::span<const SchemaStep> steps);

// Whether a store is opened to read or to change what it holds.
enum class Need { Reading, Writing };

// Gives a store its database. For Need::Reading it may give none when nothing was ever
// stored (so that looking writes no file); for Need::Writing it gives one or throws.
using DatabaseSource = std::function<std::optional<Database>(Need)>;

}  // namespace qm::db
