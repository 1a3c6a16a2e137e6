/*
 * Wraps SQLite connections, prepared statements and transactions in owning objects that turn
 * failed result codes into DatabaseError, and opens the program's file through them. Opening first
 * judges the file with a short-lived connection, renames it away when it is damaged or too new,
 * then opens it again and applies the schema steps it lacks. The "words" tokenizer is registered
 * on each connection before it is handed out, since FTS5 keeps tokenizers per connection. A
 * Statement borrows the connection of the Database that prepared it and must not be used after
 * that one closes.
 */
#include "base/database.h"

#include "base/paths.h"
#include "base/search_words.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <utility>

namespace qm::db {

namespace {

// Long enough for any write of this program's to finish; short enough that a file held
// by something else is reported instead of hanging a request.
constexpr int busy_timeout_ms = 5000;

// The connection's message names the table or column concerned; the text for the bare code serves
// when SQLite could not even allocate a connection.
std::string message_of(sqlite3* connection, int result)
{
    return connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
}

[[noreturn]] void fail(const std::string& call, sqlite3* connection, int result)
{
    throw DatabaseError(call, result, message_of(connection, result));
}

// The time in a set-aside file's name: UTC, to the second, ordered as text.
std::string timestamp_now()
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    // Zero padding gives every field a fixed width, which is what makes the order of the names the
    // order of time.
    std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// The journal files SQLite keeps beside a database, which belong to it alone.
constexpr std::string_view companion_suffixes[] = {"-wal", "-shm", "-journal"};

// Appends to the whole file name instead of replacing the extension, since SQLite looks for
// "a.db-wal" beside "a.db".
std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix)
{
    return file.parent_path() / path_from_utf8(utf8_of(file.filename()) + std::string(suffix));
}

// Renames `file` and its journal files beside it, under a name that says why and when;
// a journal left in place would be read into the new file made there.
std::filesystem::path set_aside(const std::filesystem::path& file, std::string_view why)
{
    const std::string base = "." + std::string(why) + "-" + timestamp_now();
    std::filesystem::path target = with_suffix(file, base);
    // Two files set aside within the same second would share a name, and a rename may overwrite
    // its target; the second gets "-2", the next "-3".
    for (int n = 2; std::filesystem::exists(target); ++n) {
        target = with_suffix(file, base + "-" + std::to_string(n));
    }
    // The database goes first: if this throws, its journal files are still beside it and nothing
    // has been separated.
    std::filesystem::rename(file, target);
    for (std::string_view suffix : companion_suffixes) {
        const auto companion = with_suffix(file, suffix);
        std::error_code error;
        if (std::filesystem::exists(companion, error)) {
            // The journal takes the new name plus its own suffix, so SQLite still pairs it with
            // the set-aside file and can read the writes it holds.
            std::filesystem::rename(companion, with_suffix(target, suffix), error);
            if (error) {
                // A journal that cannot be moved is deleted, as leaving it would attach it to the
                // new database made under the old name.
                std::filesystem::remove(companion, error);
            }
        }
    }
    return target;
}

// What the file at `file` is, judged by a connection of its own that is closed again
// before anything is renamed (Windows renames no open file).
FileFound examine(const std::filesystem::path& file, size_t known_steps, std::string& why)
{
    try {
        // Opening creates a missing file, so a first start finds an empty database at version 0
        // and reports it Usable.
        Database database = Database::open(file);
        if (std::string problems = database.quick_check_problems(); !problems.empty()) {
            why = problems;
            return FileFound::Damaged;
        }
        // With 3 known steps, version 4 is newer, version 3 is current, and version 2 is still
        // Usable because bring_up_to_date will run the last step.
        if (const int64_t version = database.schema_version(); version > static_cast<int64_t>(known_steps)) {
            why = "its schema version " + std::to_string(version) + " is newer than this program's " +
                  std::to_string(known_steps);
            return FileFound::Newer;
        }
        return FileFound::Usable;
    } catch (const DatabaseError& error) {
        // Other failures, such as a locked file or a denied folder, say nothing about the content,
        // so they go to the caller and the file keeps its name.
        if (!error.means_damage()) {
            throw;
        }
        why = error.what();
        return FileFound::Damaged;
    }
}

// The full-text tokenizer "words": base/search_words.h's folded words. A document's
// Hebrew word also gives its forms without prefix letters, at the same position
// (colocated), so that a query's word finds it written with them and phrases still
// hold; a query's words are taken as written.
struct WordsTokenizer {
    static int create(void*, const char**, int, Fts5Tokenizer** made)
    {
        // The tokenizer holds no state, so one static byte serves as the handle of every instance
        // and remove has nothing to free.
        static char one;
        *made = reinterpret_cast<Fts5Tokenizer*>(&one);
        return SQLITE_OK;
    }

    static void remove(Fts5Tokenizer*) {}

    static int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int length,
                        int (*token)(void*, int, const char*, int, int, int))
    {
        // FTS5 sets this flag when it splits a query; text being indexed comes without it.
        const bool document = (flags & FTS5_TOKENIZE_QUERY) == 0;
        WordReader words(std::string_view(text, static_cast<size_t>(length)));
        while (words.next()) {
            const std::string_view word = words.folded();
            const int begin = static_cast<int>(words.begin());
            const int end = static_cast<int>(words.end());
            // The token is the folded word, but begin and end are the word's place in the original
            // text, which FTS5 uses to find it there, as for highlighting.
            int result = token(context, 0, word.data(), static_cast<int>(word.size()), begin, end);
            if (result != SQLITE_OK) {
                // A nonzero result from the callback is FTS5's order to stop and has to be handed
                // back unchanged.
                return result;
            }
            if (!document) {
                continue;
            }
            const PrefixCuts cuts = hebrew_prefix_cuts(word);
            for (size_t k = 0; k < cuts.count; ++k) {
                const std::string_view rest = word.substr(cuts.at[k]);
                // The shortened form reports the full word's begin and end, so a match on it still
                // covers the word as it was written. The colocated flag keeps the position from
                // advancing; without it each cut would push later words along and break phrases.
                result = token(context, FTS5_TOKEN_COLOCATED, rest.data(), static_cast<int>(rest.size()), begin, end);
                if (result != SQLITE_OK) {
                    return result;
                }
            }
        }
        return SQLITE_OK;
    }
};

void register_words_tokenizer(sqlite3* connection)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        // FTS5 hands out its API by writing its address through this bound pointer while the
        // statement steps. The type name must be exactly this one, or api stays null.
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    // One check covers both a failed prepare and a step that wrote nothing. In the second case
    // result is still SQLITE_OK, so SQLITE_ERROR is reported instead.
    if (api == nullptr) {
        fail("SELECT fts5(?1)", connection, result != SQLITE_OK ? result : SQLITE_ERROR);
    }
    static fts5_tokenizer words{WordsTokenizer::create, WordsTokenizer::remove, WordsTokenizer::tokenize};
    result = api->xCreateTokenizer(api, "words", nullptr, &words, nullptr);
    if (result != SQLITE_OK) {
        fail("xCreateTokenizer", connection, result);
    }
}

// Asked by SQLite every few thousand steps of a statement; nonzero interrupts it.
int past_deadline(void* deadline)
{
    // The steady clock is used so that a change of the system's time neither cuts a statement
    // short nor lets it run on.
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

bool keeps_free_page_list(Database& database)
{
    constexpr int64_t incremental = 2;
    // The statement is finalized on return, which matters to open_file: VACUUM fails while another
    // statement on the connection is active.
    Statement mode = database.prepare("PRAGMA auto_vacuum");
    return mode.step() == Step::Row && mode.column_integer(0) == incremental;
}

}  // namespace

// The message keeps the full extended code while code_ keeps its low byte, the primary code: 517
// (SQLITE_BUSY_SNAPSHOT) is stored as 5 (SQLITE_BUSY). The base class is initialized first, so
// call is read before it is moved from.
DatabaseError::DatabaseError(std::string call, int code, std::string_view message)
    : std::runtime_error(call + ": " + std::string(message) + " (" + std::to_string(code) + ")"),
      call_(std::move(call)),
      code_(code & 0xff)
{
}

bool DatabaseError::means_damage() const noexcept
{
    // Comparing primary codes also catches the extended forms, such as SQLITE_CORRUPT_VTAB.
    return code_ == SQLITE_NOTADB || code_ == SQLITE_CORRUPT;
}

bool DatabaseError::means_interrupted() const noexcept
{
    return code_ == SQLITE_INTERRUPT;
}

// The source is left with a null statement, which sqlite3_finalize accepts and ignores, so its
// destructor needs no check.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), connection_(other.connection_)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this test a self-assignment would finalize the statement and then keep the dangling
    // pointer.
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        connection_ = other.connection_;
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

// Adds the statement's SQL text to the error, so that a wrong index or a bind on a statement still
// running can be traced to its query.
void Statement::check(int result, const char* call) const
{
    if (result != SQLITE_OK) {
        fail(std::string(call) + " of \"" + sqlite3_sql(statement_) + "\"", connection_, result);
    }
}

Statement& Statement::bind_integer(int index, int64_t value)
{
    check(sqlite3_bind_int64(statement_, index, value), "sqlite3_bind_int64");
    return *this;
}

Statement& Statement::bind_real(int index, double value)
{
    check(sqlite3_bind_double(statement_, index, value), "sqlite3_bind_double");
    return *this;
}

Statement& Statement::bind_text(int index, std::string_view value)
{
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "sqlite3_bind_text64");
    return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes)
{
    check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT), "sqlite3_bind_blob64");
    return *this;
}

Step Statement::step()
{
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return Step::Row;
    }
    if (result == SQLITE_DONE) {
        return Step::Done;
    }
    // The statement's own failure; its reset clears it for the next run.
    const std::string message = message_of(connection_, result);
    // Message and text are gathered before the reset, so the exception describes the failed step
    // and the statement can be bound again at once.
    const std::string call = std::string("sqlite3_step of \"") + sqlite3_sql(statement_) + "\"";
    sqlite3_reset(statement_);
    throw DatabaseError(call, result, message);
}

void Statement::run()
{
    // If a step throws, the reset below is not reached: step() has already reset the statement,
    // but its parameters keep their values.
    while (step() == Step::Row) {
    }
    reset();
}

void Statement::reset()
{
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already thrown. Bindings survive a reset, hence the separate call to clear them.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

ValueType Statement::column_type(int column) const
{
    // Ask for the type before reading the value: a getter of another type may convert the column,
    // after which SQLite leaves the reported type undefined.
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
        return ValueType::Integer;
    case SQLITE_FLOAT:
        return ValueType::Real;
    case SQLITE_TEXT:
        return ValueType::Text;
    case SQLITE_BLOB:
        return ValueType::Blob;
    default:
        return ValueType::Null;
    }
}

int64_t Statement::column_integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

double Statement::column_real(int column) const
{
    return sqlite3_column_double(statement_, column);
}

std::string_view Statement::column_text(int column) const
{
    // The text is fetched before its length, since fetching may convert the value and change its
    // byte count. NULL and empty text both come out as an empty view; column_type tells them
    // apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text != nullptr ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                           : std::string_view();
}

std::string_view Statement::column_blob(int column) const
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
    // empty view.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return bytes != nullptr ? std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                            : std::string_view();
}

Database Database::open(const std::filesystem::path& file)
{
    sqlite3* connection = nullptr;
    // SQLite takes file names in UTF-8 on every platform, including Windows.
    const std::string name = utf8_of(file);
    const int result = sqlite3_open_v2(name.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // A connection comes back even from a failed open, to carry the message; it is closed here.
    Database database(connection);
    if (result != SQLITE_OK) {
        fail("sqlite3_open_v2 of " + name, connection, result);
    }
    database.configure();
    return database;
}

Database Database::in_memory()
{
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(":memory:", &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    Database database(connection);
    if (result != SQLITE_OK) {
        fail("sqlite3_open_v2 of :memory:", connection, result);
    }
    register_words_tokenizer(connection);
    return database;
}

void Database::configure()
{
    sqlite3_extended_result_codes(connection_, 1);
    sqlite3_busy_timeout(connection_, busy_timeout_ms);
    register_words_tokenizer(connection_);
    // The journal mode reads the file's first page: a file that is no database fails here.
    run("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

Database::Database(Database&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), deadline_(std::move(other.deadline_))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        // The old connection is closed before deadline_ is replaced, since its progress handler
        // may still point at that time.
        sqlite3_close_v2(connection_);
        connection_ = std::exchange(other.connection_, nullptr);
        deadline_ = std::move(other.deadline_);
    }
    return *this;
}

void Database::set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (!deadline) {
        // Zero steps and a null handler remove the check; the allocated time is kept for the next
        // deadline.
        sqlite3_progress_handler(connection_, 0, nullptr, nullptr);
        return;
    }
    // Allocated once and then overwritten in place, so the address given to SQLite stays the same.
    if (!deadline_) {
        deadline_ = std::make_unique<std::chrono::steady_clock::time_point>();
    }
    *deadline_ = *deadline;
    // The check comes about every 1000 virtual machine instructions, so a statement may overrun
    // its deadline by that much work; a smaller number reads the clock more often.
    constexpr int steps_between_looks = 1000;
    sqlite3_progress_handler(connection_, steps_between_looks, past_deadline, deadline_.get());
}

Database::~Database()
{
    // Null after a move, which closes nothing. Unlike sqlite3_close, this form accepts statements
    // that are still open and frees the connection with the last of them.
    sqlite3_close_v2(connection_);
}

void Database::run(std::string_view sql)
{
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise. If a later
    // statement in the text fails, earlier ones stay done unless a transaction surrounds them.
    const std::string text(sql);
    char* message = nullptr;
    const int result = sqlite3_exec(connection_, text.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        // SQLite allocates the message, so it is copied first and then released with sqlite3_free.
        const std::string said = message != nullptr ? message : sqlite3_errstr(result);
        sqlite3_free(message);
        throw DatabaseError("sqlite3_exec of \"" + text + "\"", result, said);
    }
}

Statement Database::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so the view needs no NUL. Only the first statement of the text is
    // compiled, as the pointer to the rest is not asked for.
    const int result = sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (result != SQLITE_OK) {
        fail("sqlite3_prepare_v3 of \"" + std::string(sql) + "\"", connection_, result);
    }
    return Statement(statement, connection_);
}

int64_t Database::last_insert_id() const
{
    return sqlite3_last_insert_rowid(connection_);
}

int64_t Database::schema_version()
{
    Statement pragma = prepare("PRAGMA user_version");
    return pragma.step() == Step::Row ? pragma.column_integer(0) : 0;
}

// The version doubles as the index of the next step: a file at 0 with two steps runs steps[0],
// then steps[1], and the third pass finds version 2 and returns. So new steps go at the end, and
// one that files have been through must keep its place. A step may not begin or commit a
// transaction itself.
void Database::bring_up_to_date(std::span<const SchemaStep> steps)
{
    for (;;) {
        Transaction transaction(*this);
        const int64_t version = schema_version();
        if (version >= static_cast<int64_t>(steps.size())) {
            // Leaving here rolls back a transaction that has changed nothing.
            return;
        }
        run(steps[static_cast<size_t>(version)]);
        run("PRAGMA user_version=" + std::to_string(version + 1));
        transaction.commit();
    }
}

void Database::return_free_pages()
{
    run("PRAGMA incremental_vacuum");
}

std::string Database::quick_check_problems()
{
    Statement check = prepare("PRAGMA quick_check");
    std::string problems;
    while (check.step() == Step::Row) {
        const std::string_view line = check.column_text(0);
        // A sound file gives the single row "ok", which leaves the result empty.
        if (line == "ok") {
            continue;
        }
        // One report may span lines; the note that carries it is one line.
        for (char c : line) {
            problems += c == '\n' ? ' ' : c;
        }
        problems += "; ";
    }
    if (!problems.empty()) {
        // Drops the separator after the last report: "a; b; " becomes "a; b".
        problems.resize(problems.size() - 2);
    }
    return problems;
}

Transaction::Transaction(Database& database) : database_(database)
{
    // Waits up to the busy timeout for another writer, then throws. The destructor does not run
    // after a throwing constructor, so no ROLLBACK is sent for a transaction that never began.
    database_.run("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!done_) {
        try {
            // The exception is swallowed because this may run while another one unwinds, and
            // leaving a destructor by a throw would end the program.
            database_.run("ROLLBACK");
        } catch (const DatabaseError&) {
            // SQLite rolled back by itself already, as after a full disk.
        }
    }
}

void Transaction::commit()
{
    database_.run("COMMIT");
    // Set only after COMMIT succeeds: a commit that fails can leave the transaction open, and the
    // destructor then rolls it back.
    done_ = true;
}

OpenedFile open_file(const std::filesystem::path& file, std::span<const SchemaStep> steps)
{
    std::string why;
    // By the time this returns, the judging connection is closed, so the file can be renamed.
    const FileFound found = examine(file, steps.size(), why);
    std::optional<std::filesystem::path> aside;
    if (found != FileFound::Usable) {
        aside = set_aside(file, found == FileFound::Damaged ? "damaged" : "newer");
        std::cerr << "quillmere: the database " << utf8_of(file) << " was set aside as "
                  << utf8_of(aside->filename()) << " and a new one made, since "
                  << (found == FileFound::Damaged ? "it is damaged: " : "") << why << std::endl;
    }
    // After a set-aside nothing is left under this name, so this open creates the new, empty
    // database.
    Database database = Database::open(file);
    if (!keeps_free_page_list(database)) {
        // In WAL mode the setting takes effect only through a VACUUM, even in a new file;
        // there it costs nothing, and an older file holds only the small reading rows.
        database.run("PRAGMA auto_vacuum=INCREMENTAL");
        // VACUUM is refused inside a transaction, so it runs here, before bring_up_to_date begins
        // its own. On a new file it also comes before any table exists.
        database.run("VACUUM");
    }
    database.bring_up_to_date(steps);
    return OpenedFile{std::move(database), found, std::move(aside)};
}

}  // namespace qm::db
