#pragma once
// The program's database file, through a small facade over SQLite: this header and
// its one implementation file are all of the program that knows SQLite.
//
// A connection belongs to one thread at a time: whoever shares one serializes its use.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_identity.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::db {

using Clock = std::chrono::steady_clock;

// A failed SQLite call: which call, SQLite's result code and its message. What it
// means is a fault of the program or damage of the file (means_damage()); a file that
// cannot be reached now throws StoreUnavailable instead.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(std::string call, int code, std::string_view message);
    const std::string& call() const noexcept { return call_; }
    int code() const noexcept { return code_; }  // the primary result code, as SQLITE_CORRUPT
    // The file is not a database, or its content contradicts itself.
    bool means_damage() const noexcept;
    // A statement stopped at the connection's deadline (Database::set_deadline).
    bool means_interrupted() const noexcept;

private:
    std::string call_;
    int code_;
};

// The file cannot be used now: it cannot be opened or made, another program holds its
// write lock past the wait, the disk is full, or it is being repaired. Nothing was
// written; the next request tries the file again. The dispatcher answers it with 503.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Step { Row, Done };
enum class ValueType { Integer, Real, Text, Blob, Null };

class FileWatch;
struct ConnectionState;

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

    // The next row, or Done; a failure throws DatabaseError or StoreUnavailable.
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
    Statement(sqlite3_stmt* statement, ConnectionState* state) : statement_(statement), state_(state) {}
    void check(int result, const char* call) const;

    sqlite3_stmt* statement_;
    ConnectionState* state_;
};

// Resets a statement when it goes, so that one that holds a lock of the file is reset
// even when its caller throws.
struct ResetAfter {
    Statement& statement;
    ~ResetAfter() { statement.reset(); }
};

// One step of a file's schema: SQL text of one or more statements.
using SchemaStep = std::string_view;

// The byte before a form found by taking prefix letters off, in the index: no word
// holds it (it separates words), so it is never a word's own.
inline constexpr char cut_form_mark = '\x01';
// A query string's first byte that asks for its words' own forms alone; it separates
// words too, so the words read are the same.
inline constexpr char exact_forms_only = '\x02';

// An open connection. Every connection knows the full-text tokenizer "words", for FTS5
// tables made with tokenize='words': base/search_words.h's folded words, a document's
// Hebrew words also without their prefix letters (hebrew_prefix_cuts), at the same
// position, each such form after cut_form_mark, so that a query's word finds them with
// and without those letters and still tells the two apart. A query's Hebrew word
// matches its own form or its form marked (a synonym at the same position, so phrases
// hold); a query string that begins with exact_forms_only matches its words' own forms
// alone, which is how exact forms are ranked first.
//
// A failure that means the file cannot be reached (busy past the wait, full, unreadable,
// not to be opened) throws StoreUnavailable; any other throws DatabaseError. Either is
// told to the FileWatch of a connection that has one, and damage told to one throws
// StoreUnavailable too, since its file is repaired at its next use.
class Database {
public:
    // Opens `file`, creating it when it is missing, in WAL mode with synchronous=NORMAL
    // (a committed write survives the process being killed; only the system's crash may
    // lose the last ones), a bounded journal (journal_size_limit) and a busy timeout, so
    // that another connection's write is waited for.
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
    // each step once. A file already past the last step is left as it is, and a file at
    // the last step is only read: no write lock is taken.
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
    void set_deadline(std::optional<Clock::time_point> deadline);
    // How long a statement waits for another connection's lock before it fails
    // (StoreUnavailable); zero fails at once.
    void set_busy_wait(std::chrono::milliseconds wait);

    // Whether the file's path no longer names the file this connection has open: it was
    // deleted, or another file put in its place.
    bool file_has_moved();

private:
    friend class SharedFile;
    Database(sqlite3* connection, const std::filesystem::path& file);
    static Database open_with(const std::filesystem::path& file, bool create);
    void configure();

    sqlite3* connection_;
    // What statements and SQLite's handlers look at; it stays put when the connection moves.
    std::unique_ptr<ConnectionState> state_;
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
// to have one. A file that is not a database, fails its quick check or comes from a
// later schema is set aside (renamed beside itself with the time in its name, its
// journal files with it), a one-line note says so on stderr, and a new file is made in
// its place. Throws StoreUnavailable when no usable file can be had, as in a folder that
// cannot be written. (SharedFile does more: it keeps what can be kept of a damaged file.)
OpenedFile open_file(const std::filesystem::path& file, std::span<const SchemaStep> steps);

// How the rows of a group of tables are carried into a new file made for a damaged one.
enum class Keep {
    // What the user did: every row that can still be read is carried.
    ReadableRows,
    // What can be made again: the tables are carried whole, or emptied when any row of
    // them cannot be read, so that what is left never contradicts itself.
    WholeOrNothing,
};

struct TableGroup {
    std::vector<std::string> tables;
    Keep keep = Keep::WholeOrNothing;
};

// What the program's file holds, for its checks and its repair.
struct FileLayout {
    std::span<const SchemaStep> steps;
    // Tables in no group are not carried into a new file.
    std::vector<TableGroup> groups;
    // An FTS5 table whose index can be made again from the texts it keeps (its
    // 'rebuild'); when they cannot be read either, it and the other tables of its group
    // are emptied, in place. Empty when there is none.
    std::string text_index;
};

struct SharedFileOptions {
    // How long a use of the file may wait in all, for this program's other uses and for
    // another program's write lock, before it fails as StoreUnavailable.
    std::chrono::milliseconds wait{5500};
    // How long after the last write the log is checkpointed and emptied.
    std::chrono::milliseconds idle_before_checkpoint{5000};
};

// Whether a connection may make the file when there is none.
enum class Need { Reading, Writing };

// A lock that can be waited for until a time, as std::timed_mutex, made of a mutex and a
// condition variable, which the thread sanitizer follows (it does not follow the
// timed waits of pthread mutexes).
class TimedLock {
public:
    void lock()
    {
        std::unique_lock guard(mutex_);
        free_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock()
    {
        std::lock_guard guard(mutex_);
        return !std::exchange(held_, true);
    }
    bool try_lock_until(Clock::time_point deadline)
    {
        std::unique_lock guard(mutex_);
        if (!free_.wait_until(guard, deadline, [this] { return !held_; })) {
            return false;
        }
        held_ = true;
        return true;
    }
    template <class Duration>
    bool try_lock_for(Duration wait)
    {
        return try_lock_until(Clock::now() + wait);
    }
    void unlock()
    {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
};

// Told by a connection of what it meets. Internal to SharedFile and its connections.
class FileWatch {
public:
    virtual void met_damage(uint64_t generation, const DatabaseError& error) = 0;
    virtual void met_unavailable(std::string_view why) = 0;
    virtual void committed() = 0;

protected:
    ~FileWatch() = default;
};

class SlotBase;

// The program's one database file, shared by its stores, each with connections of its
// own (StoreConnections).
//
// Opening: the file is made when something is first written, so that a start and a look
// write nothing. Before its first use, and again after anything changed it under the
// program, it is checked: PRAGMA quick_check, the schema against the one its version
// promises (made afresh in memory by the same steps), and the text index's own check
// (when the write lock can be had at once; an FTS5 check is a write). It is brought up
// to date only when a step is due, so that a current file opens without the write lock.
//
// Repair: damage found at opening, or met by any statement of any connection, makes
// every store drop its connections (a generation count they compare) and the next use
// repair the file: damage of the text index alone is mended in place (FTS5 'rebuild', or
// the text tables emptied when the texts cannot be read); otherwise the file is set aside
// beside itself with its journal files, a new one made, and the layout's groups carried
// into it, with one line on stderr. Then the change handlers run (on_change).
//
// Availability: a use that cannot reach the file throws StoreUnavailable; the first such
// failure after a good use says why on stderr, and the first good use after one says
// that the file can be used again. Nothing is ever kept elsewhere instead.
//
// The log: each connection keeps the WAL file at most journal_size_limit once it has
// been checkpointed, and a background thread checkpoints it (TRUNCATE) once no write
// came for idle_before_checkpoint; it never runs at exit, which is immediate.
class SharedFile final : private FileWatch {
public:
    SharedFile(std::filesystem::path file, FileLayout layout, SharedFileOptions options = {});
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    const std::filesystem::path& path() const { return file_; }
    const SharedFileOptions& options() const { return options_; }

    // A connection to the file, checked, repaired or made first as need be, by
    // `deadline`; nullopt for Need::Reading when there is no file. Throws StoreUnavailable.
    std::optional<Database> connect(Need need, Clock::time_point deadline);
    // Changes every time the file is to be opened afresh; a connection of another
    // generation is dropped by its store.
    uint64_t generation() const { return generation_.load(); }
    uint64_t generation_of(const Database& database) const;
    // A connection found the file moved (Database::file_has_moved): the next connect
    // opens or makes the file that is there now.
    void moved(uint64_t generation);

    // Runs `handler` with a connection each time the file the program uses has changed
    // under it (made again after damage, deleted or replaced), after the repair, so that
    // what this run saved can be written into it again. It takes its own transaction,
    // and must not use the stores' connections. Returns what forgets it again.
    uint64_t on_change(std::function<void(Database&)> handler);
    void forget_change_handler(uint64_t handler);

    // Internal to StoreConnections: the slots whose connections a repair drops.
    void enlist(SlotBase& slot);
    void unlist(SlotBase& slot);

private:
    void met_damage(uint64_t generation, const DatabaseError& error) override;
    void met_unavailable(std::string_view why) override;
    void committed() override;

    Database open_connection(std::chrono::milliseconds busy_wait, bool create);
    void prepare(Clock::time_point deadline);
    // Whether the file was set aside and a new one made.
    bool check_and_repair(const std::string& met, Clock::time_point deadline);
    enum class TextCheck { AtOpening, AfterDamage };
    void check_text_index(Database& database, TextCheck check, Clock::time_point deadline);
    void mend_text_index(Database& database, const std::string& why);
    void make_new(Clock::time_point deadline);
    void carry_into_new(const std::string& why, Clock::time_point deadline);
    void carry_from(const std::filesystem::path& aside, const std::string& why, Clock::time_point deadline);
    std::string schema_problems(Database& database, int64_t version);
    void drop_every_connection(Clock::time_point deadline);
    void note_available();
    void keep_log_short();
    bool checkpoint();  // whether the log was emptied

    const std::filesystem::path file_;
    const FileLayout layout_;
    const SharedFileOptions options_;

    // Held while the file is checked, repaired, made or checkpointed, and while a
    // connection is opened: one of these at a time.
    TimedLock opening_;
    uint64_t checked_generation_ = 0;  // under opening_: the generation whose file was checked
    std::optional<platform::FileIdentity> checked_identity_;  // under opening_: that file's
    std::atomic<uint64_t> generation_{1};

    // Short state, never held while waiting for anything else.
    std::mutex state_mutex_;
    std::string damage_;              // what a statement met, for the next prepare
    bool changed_ = false;            // the file changed under the program since it was last checked
    std::optional<std::string> unavailable_;  // why the last use failed, until one works
    // Under opening_, which a repair holds while it uses them.
    std::vector<SlotBase*> slots_;
    std::vector<std::pair<uint64_t, std::function<void(Database&)>>> change_handlers_;
    uint64_t last_handler_ = 0;

    // The idle checkpoint.
    std::mutex idle_mutex_;
    std::condition_variable idle_;
    Clock::time_point last_write_{};
    bool unflushed_ = false;
    bool stopping_ = false;
    std::thread checkpointer_;
};

// One connection of a store with its statements. Internal to StoreConnections.
class SlotBase {
public:
    virtual void close() = 0;
    TimedLock mutex;

protected:
    ~SlotBase() = default;
};

// A store's connection in use, its statements held by this thread while it lives; empty
// when there is no file to read.
template <class Statements>
class InUse {
public:
    InUse() = default;
    InUse(std::unique_lock<TimedLock> lock, Statements* statements)
        : lock_(std::move(lock)), statements_(statements)
    {
    }
    explicit operator bool() const { return statements_ != nullptr; }
    Statements* operator->() const { return statements_; }
    Statements& operator*() const { return *statements_; }

private:
    std::unique_lock<TimedLock> lock_;
    Statements* statements_ = nullptr;
};

// Whether a write may make the file when there is none.
enum class Absent { Make, NothingToDo };

// A store's two connections to the shared file, one to read and one to write, so that a
// read never waits for a write that waits for the file's lock (WAL readers do not block
// on writers). `Statements` is the store's own: made from a Database, which it keeps as
// its member `database` with its prepared statements.
//
// Each use waits at most SharedFileOptions::wait in all, for the connection (other
// uses of this program) and then for the file's lock, and fails as StoreUnavailable. A
// store method holds one InUse at a time: a repair waits for every connection to be let go.
template <class Statements>
class StoreConnections {
public:
    explicit StoreConnections(SharedFile& file) : file_(file)
    {
        file_.enlist(reader_);
        file_.enlist(writer_);
    }
    ~StoreConnections()
    {
        file_.unlist(reader_);
        file_.unlist(writer_);
    }
    StoreConnections(const StoreConnections&) = delete;
    StoreConnections& operator=(const StoreConnections&) = delete;

    SharedFile& file() { return file_; }

    // The connection to read with; empty when there is no file yet.
    InUse<Statements> reading() { return use(reader_, Need::Reading, Clock::now() + file_.options().wait); }
    // The connection to write with, on the file its path names now; for Absent::NothingToDo
    // empty when there is no file.
    InUse<Statements> writing(Absent absent = Absent::Make)
    {
        return use(writer_, absent == Absent::Make ? Need::Writing : Need::Reading, Clock::now() + file_.options().wait,
                   Check::Moved);
    }

private:
    enum class Check { Nothing, Moved };

    struct Slot final : SlotBase {
        void close() override { statements.reset(); }
        std::unique_ptr<Statements> statements;
        uint64_t generation = 0;
    };

    static std::unique_lock<TimedLock> lock(Slot& slot, Clock::time_point deadline)
    {
        std::unique_lock lock(slot.mutex, std::defer_lock);
        if (!lock.try_lock_until(deadline)) {
            throw StoreUnavailable("the database is busy with this program's other uses");
        }
        return lock;
    }

    // The slot's connection, opened afresh when it is of an earlier generation. The
    // slot is let go while the file is connected to, so that a repair can close it.
    InUse<Statements> use(Slot& slot, Need need, Clock::time_point deadline, Check check = Check::Nothing)
    {
        for (int attempt = 0;; ++attempt) {
            auto held = lock(slot, deadline);
            if (slot.statements && slot.generation == file_.generation()) {
                Database& database = slot.statements->database;
                if (check == Check::Moved && database.file_has_moved()) {
                    file_.moved(slot.generation);
                } else {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                    database.set_busy_wait(std::max(left, std::chrono::milliseconds(0)));
                    return InUse<Statements>(std::move(held), slot.statements.get());
                }
            }
            slot.statements.reset();
            held.unlock();
            if (attempt == 3) {
                throw StoreUnavailable("the database keeps changing under the program");
            }
            std::optional<Database> opened = file_.connect(need, deadline);
            if (!opened) {
                return {};
            }
            const uint64_t generation = file_.generation_of(*opened);
            auto statements = std::make_unique<Statements>(std::move(*opened));
            held = lock(slot, deadline);
            if (!slot.statements || slot.generation != file_.generation()) {
                slot.statements = std::move(statements);
                slot.generation = generation;
            }
        }
    }

    SharedFile& file_;
    Slot reader_;
    Slot writer_;
};

}  // namespace qm::db
