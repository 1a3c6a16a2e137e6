#include "base/database.h"

#include "base/paths.h"
#include "base/search_words.h"
#include "platform/file_identity.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <utility>

namespace qm::db {

// What a connection's statements and SQLite's handlers look at, which stays put when
// the connection moves.
struct ConnectionState {
    std::filesystem::path file;
    std::optional<platform::FileIdentity> identity;  // when it was opened
    Clock::time_point deadline{};
    FileWatch* watch = nullptr;
    uint64_t generation = 0;
};

namespace {

// How long a connection opened on its own (Database::open) waits for another's lock;
// SharedFile's connections wait what is left of their use's time instead.
constexpr int busy_timeout_ms = 5000;
// The log's size once it has been checkpointed; between checkpoints it grows by the
// writes alone, and SQLite checkpoints it every pages_between_checkpoints pages.
constexpr int64_t journal_size_limit = 4 * 1024 * 1024;
constexpr int pages_between_checkpoints = 1000;
// How long the text index's own check may take at opening: it reads every text, some
// seconds for a library of a hundred megabytes of text.
constexpr std::chrono::seconds text_check_budget{2};
// How long the idle checkpoint waits for readers to let go of the log's end.
constexpr std::chrono::milliseconds checkpoint_wait{1000};

// The connection's message names the table or column concerned; the text for the bare code serves
// when SQLite could not even allocate a connection.
std::string message_of(sqlite3* connection, int result)
{
    return connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
}

// Failures of the file's reach rather than of its content or of the program.
bool means_unavailable(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
        return true;
    default:
        return false;
    }
}

// Throws what a failed call means, told first to the connection's watch.
[[noreturn]] void raise(ConnectionState* state, const std::string& call, int result, const std::string& message)
{
    // A file cut short reads short: damage, not a failing disk.
    const int code = result == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : result;
    FileWatch* watch = state != nullptr ? state->watch : nullptr;
    if (means_unavailable(code)) {
        const std::string why = call + ": " + message + " (" + std::to_string(code) + ")";
        if (watch != nullptr) {
            watch->met_unavailable(why);
        }
        throw StoreUnavailable(why);
    }
    DatabaseError error(call, code, message);
    // A table of the schema gone while the program runs is damage too: the next use
    // finds it missing and repairs the file.
    const bool table_gone = (code & 0xff) == SQLITE_ERROR && message.rfind("no such table", 0) == 0;
    if (watch != nullptr && (error.means_damage() || table_gone)) {
        watch->met_damage(state->generation, error);
        // The file is set right at its next use: to the caller this is a file that cannot
        // be used for now, which the page tries again, and no fault of the program.
        throw StoreUnavailable(std::string(error.what()) + "; the file is repaired at its next use");
    }
    throw error;
}

[[noreturn]] void fail(const std::string& call, sqlite3* connection, int result)
{
    raise(nullptr, call, result, message_of(connection, result));
}

std::chrono::milliseconds left_until(Clock::time_point deadline)
{
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), std::chrono::milliseconds(0));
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

// The problems a check pragma finds, on one line; empty when there are none.
std::string problems_of(Database& database, std::string_view pragma)
{
    Statement check = database.prepare(pragma);
    std::string problems;
    while (check.step() == Step::Row) {
        const std::string_view line = check.column_text(0);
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
        problems.resize(problems.size() - 2);
    }
    return problems;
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

void note_set_aside(const std::filesystem::path& file, const std::filesystem::path& aside, bool damaged,
                    const std::string& why, const std::string& kept)
{
    std::cerr << "quillmere: the database " << utf8_of(file) << " was set aside as " << utf8_of(aside.filename())
              << " and a new one made, since " << (damaged ? "it is damaged: " : "") << why << kept << std::endl;
}

// The full-text tokenizer "words" (see Database): base/search_words.h's folded words. A
// document's Hebrew word also gives its forms without prefix letters, marked, at the
// same position (colocated), so that a query's word finds it written with them and
// phrases still hold; a query's words are taken as written, each Hebrew one with its
// marked form as a synonym unless the string asks for exact forms only.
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

    // A marked form is at most the longest word the reader gives, a byte more.
    static int marked(void* context, int (*token)(void*, int, const char*, int, int, int), std::string& buffer,
                      std::string_view rest, int begin, int end)
    {
        buffer.assign(1, cut_form_mark);
        buffer += rest;
        return token(context, FTS5_TOKEN_COLOCATED, buffer.data(), static_cast<int>(buffer.size()), begin, end);
    }

    static int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int length,
                        int (*token)(void*, int, const char*, int, int, int))
    {
        const bool document = (flags & FTS5_TOKENIZE_QUERY) == 0;
        const bool exact = !document && length > 0 && text[0] == exact_forms_only;
        WordReader words(std::string_view(text, static_cast<size_t>(length)));
        std::string buffer;
        while (words.next()) {
            const std::string_view word = words.folded();
            const int begin = static_cast<int>(words.begin());
            const int end = static_cast<int>(words.end());
            int result = token(context, 0, word.data(), static_cast<int>(word.size()), begin, end);
            if (result != SQLITE_OK) {
                return result;
            }
            if (document) {
                const PrefixCuts cuts = hebrew_prefix_cuts(word);
                for (size_t k = 0; k < cuts.count && result == SQLITE_OK; ++k) {
                    result = marked(context, token, buffer, word.substr(cuts.at[k]), begin, end);
                }
            } else if (!exact && may_follow_prefix(word)) {
                result = marked(context, token, buffer, word, begin, end);
            }
            if (result != SQLITE_OK) {
                return result;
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
int past_deadline(void* state)
{
    return Clock::now() > static_cast<ConnectionState*>(state)->deadline;
}

// After each commit in WAL mode. It replaces SQLite's own hook, whose passive
// checkpoint it does as well.
int after_commit(void* state, sqlite3* connection, const char* name, int pages)
{
    if (FileWatch* watch = static_cast<ConnectionState*>(state)->watch) {
        watch->committed();
    }
    if (pages >= pages_between_checkpoints) {
        sqlite3_wal_checkpoint_v2(connection, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

bool keeps_free_page_list(Database& database)
{
    constexpr int64_t incremental = 2;
    // The statement is finalized on return, which matters to open_file: VACUUM fails while another
    // statement on the connection is active.
    Statement mode = database.prepare("PRAGMA auto_vacuum");
    return mode.step() == Step::Row && mode.column_integer(0) == incremental;
}

std::string sql_name(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// The schema's objects by name: their type and SQL text.
struct SchemaObject {
    std::string type;
    std::string sql;
};

std::map<std::string, SchemaObject> schema_of(Database& database)
{
    std::map<std::string, SchemaObject> objects;
    Statement list = database.prepare("SELECT type, name, sql FROM sqlite_schema");
    while (list.step() == Step::Row) {
        objects[std::string(list.column_text(1))] = {std::string(list.column_text(0)), std::string(list.column_text(2))};
    }
    return objects;
}

// The schema `steps` make, in a database of its own.
std::map<std::string, SchemaObject> schema_made_by(std::span<const SchemaStep> steps)
{
    Database made = Database::in_memory();
    for (SchemaStep step : steps) {
        made.run(step);
    }
    return schema_of(made);
}

bool is_virtual(const SchemaObject& object)
{
    return object.sql.rfind("CREATE VIRTUAL TABLE", 0) == 0;
}

// Whether `name` is a table a virtual table made for itself (FTS5's name_data, ...),
// whose SQL is the module's own and may differ between SQLite versions.
bool is_shadow(const std::map<std::string, SchemaObject>& schema, const std::string& name)
{
    for (const auto& [owner, object] : schema) {
        if (is_virtual(object) && name.size() > owner.size() + 1 && name.rfind(owner + "_", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Copies rows with the raw API, each value as it is: the columns of `select` on `source`
// bound to the parameters of `insert` on `connection`, in order. Stops at the first
// failure of `select`, which it gives back (SQLITE_DONE when every row came); a
// failure of `insert` throws.
int copy_rows(sqlite3* source, const std::string& select, sqlite3* connection, const std::string& insert,
              size_t& copied)
{
    sqlite3_stmt* from = nullptr;
    sqlite3_stmt* to = nullptr;
    struct Finalize {
        sqlite3_stmt*& a;
        sqlite3_stmt*& b;
        ~Finalize()
        {
            sqlite3_finalize(a);
            sqlite3_finalize(b);
        }
    } finalize{from, to};
    int result = sqlite3_prepare_v2(source, select.c_str(), -1, &from, nullptr);
    if (result != SQLITE_OK) {
        return result;
    }
    result = sqlite3_prepare_v2(connection, insert.c_str(), -1, &to, nullptr);
    if (result != SQLITE_OK) {
        fail("sqlite3_prepare_v2 of \"" + insert + "\"", connection, result);
    }
    const int columns = sqlite3_column_count(from);
    while ((result = sqlite3_step(from)) == SQLITE_ROW) {
        for (int k = 0; k < columns; ++k) {
            sqlite3_bind_value(to, k + 1, sqlite3_column_value(from, k));
        }
        const int inserted = sqlite3_step(to);
        sqlite3_reset(to);
        if (inserted == SQLITE_DONE) {
            copied += sqlite3_changes(connection) > 0 ? 1 : 0;
        } else if ((inserted & 0xff) != SQLITE_CONSTRAINT && (inserted & 0xff) != SQLITE_MISMATCH) {
            // A row that breaks the table's rules was damaged too: it is left out.
            fail("sqlite3_step of \"" + insert + "\"", connection, inserted);
        }
    }
    return result;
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

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), state_(other.state_)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        state_ = other.state_;
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

void Statement::check(int result, const char* call) const
{
    if (result != SQLITE_OK) {
        raise(state_, std::string(call) + " of \"" + sqlite3_sql(statement_) + "\"", result,
              message_of(sqlite3_db_handle(statement_), result));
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
    const std::string message = message_of(sqlite3_db_handle(statement_), result);
    const std::string call = std::string("sqlite3_step of \"") + sqlite3_sql(statement_) + "\"";
    sqlite3_reset(statement_);
    raise(state_, call, result, message);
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

Database::Database(sqlite3* connection, const std::filesystem::path& file)
    : connection_(connection), state_(std::make_unique<ConnectionState>())
{
    state_->file = file;
}

Database Database::open_with(const std::filesystem::path& file, bool create)
{
    sqlite3* connection = nullptr;
    const std::string name = utf8_of(file);
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const int result = sqlite3_open_v2(name.c_str(), &connection, flags, nullptr);
    // A connection comes back even from a failed open, to carry the message; it is closed here.
    Database database(connection, file);
    if (result != SQLITE_OK) {
        fail("sqlite3_open_v2 of " + name, connection, result);
    }
    database.configure();
    database.state_->identity = platform::file_identity(file);
    return database;
}

Database Database::open(const std::filesystem::path& file)
{
    return open_with(file, true);
}

Database Database::in_memory()
{
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(":memory:", &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    Database database(connection, {});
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
    sqlite3_wal_hook(connection_, after_commit, state_.get());
    // The journal mode reads the file's first page: a file that is no database fails here.
    run("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA journal_size_limit=" +
        std::to_string(journal_size_limit) + ";");
}

Database::Database(Database&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), state_(std::move(other.state_))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(connection_);
        connection_ = std::exchange(other.connection_, nullptr);
        state_ = std::move(other.state_);
    }
    return *this;
}

void Database::set_deadline(std::optional<Clock::time_point> deadline)
{
    if (!deadline) {
        sqlite3_progress_handler(connection_, 0, nullptr, nullptr);
        return;
    }
    state_->deadline = *deadline;
    constexpr int steps_between_looks = 1000;
    sqlite3_progress_handler(connection_, steps_between_looks, past_deadline, state_.get());
}

void Database::set_busy_wait(std::chrono::milliseconds wait)
{
    sqlite3_busy_timeout(connection_, static_cast<int>(std::min<int64_t>(wait.count(), INT32_MAX)));
}

bool Database::file_has_moved()
{
    int moved = 0;
    if (sqlite3_file_control(connection_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK) {
        return moved != 0;
    }
    // SQLite's Windows layer (os_win.c) has no such control: the identity the file had
    // when the connection opened is compared with the path's now. On Windows an open
    // SQLite file can seldom be deleted or replaced at all, since SQLite shares it
    // without FILE_SHARE_DELETE; this finds the rare file that was.
    return state_->identity && platform::file_identity(state_->file) != state_->identity;
}

Database::~Database()
{
    // Null after a move, which closes nothing. Unlike sqlite3_close, this form accepts statements
    // that are still open and frees the connection with the last of them.
    sqlite3_close_v2(connection_);
}

void Database::run(std::string_view sql)
{
    const std::string text(sql);
    char* message = nullptr;
    const int result = sqlite3_exec(connection_, text.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        const std::string said = message != nullptr ? message : sqlite3_errstr(result);
        sqlite3_free(message);
        raise(state_.get(), "sqlite3_exec of \"" + text + "\"", result, said);
    }
}

Statement Database::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (result != SQLITE_OK) {
        raise(state_.get(), "sqlite3_prepare_v3 of \"" + std::string(sql) + "\"", result,
              message_of(connection_, result));
    }
    return Statement(statement, state_.get());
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

void Database::bring_up_to_date(std::span<const SchemaStep> steps)
{
    const auto last = static_cast<int64_t>(steps.size());
    // Read first: a current file takes no write lock, which another program may hold.
    while (schema_version() < last) {
        Transaction transaction(*this);
        const int64_t version = schema_version();
        if (version >= last) {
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
    return problems_of(*this, "PRAGMA quick_check");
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
            database_.run("ROLLBACK");
        } catch (const std::exception&) {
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
    const FileFound found = examine(file, steps.size(), why);
    std::optional<std::filesystem::path> aside;
    if (found != FileFound::Usable) {
        aside = set_aside(file, found == FileFound::Damaged ? "damaged" : "newer");
        note_set_aside(file, *aside, found == FileFound::Damaged, why, "");
    }
    Database database = Database::open(file);
    if (!keeps_free_page_list(database)) {
        // In WAL mode the setting takes effect only through a VACUUM, even in a new file;
        // there it costs nothing, and an older file holds only the small reading rows.
        database.run("PRAGMA auto_vacuum=INCREMENTAL");
        database.run("VACUUM");
    }
    database.bring_up_to_date(steps);
    return OpenedFile{std::move(database), found, std::move(aside)};
}

SharedFile::SharedFile(std::filesystem::path file, FileLayout layout, SharedFileOptions options)
    : file_(std::move(file)), layout_(std::move(layout)), options_(options), checkpointer_([this] { keep_log_short(); })
{
}

SharedFile::~SharedFile()
{
    {
        std::lock_guard lock(idle_mutex_);
        stopping_ = true;
    }
    idle_.notify_all();
    checkpointer_.join();
}

uint64_t SharedFile::generation_of(const Database& database) const
{
    return database.state_->generation;
}

void SharedFile::moved(uint64_t generation)
{
    std::lock_guard state(state_mutex_);
    if (generation_.load() == generation) {
        changed_ = true;
        ++generation_;
    }
}

uint64_t SharedFile::on_change(std::function<void(Database&)> handler)
{
    std::lock_guard opening(opening_);
    change_handlers_.emplace_back(++last_handler_, std::move(handler));
    return last_handler_;
}

void SharedFile::forget_change_handler(uint64_t handler)
{
    std::lock_guard opening(opening_);
    std::erase_if(change_handlers_, [&](const auto& entry) { return entry.first == handler; });
}

void SharedFile::enlist(SlotBase& slot)
{
    std::lock_guard opening(opening_);
    slots_.push_back(&slot);
}

void SharedFile::unlist(SlotBase& slot)
{
    std::lock_guard opening(opening_);
    std::erase(slots_, &slot);
}

void SharedFile::met_damage(uint64_t generation, const DatabaseError& error)
{
    std::lock_guard state(state_mutex_);
    // Once for a generation: every store's next use gets the repaired file.
    if (generation_.load() == generation) {
        damage_ = error.what();
        ++generation_;
    }
}

void SharedFile::met_unavailable(std::string_view why)
{
    std::lock_guard state(state_mutex_);
    if (!unavailable_) {
        unavailable_ = std::string(why);
        std::cerr << "quillmere: the database " << utf8_of(file_) << " cannot be used now (" << why
                  << "); nothing is saved until it can" << std::endl;
    }
}

void SharedFile::note_available()
{
    std::lock_guard state(state_mutex_);
    if (unavailable_) {
        unavailable_.reset();
        std::cerr << "quillmere: the database " << utf8_of(file_) << " can be used again" << std::endl;
    }
}

void SharedFile::committed()
{
    bool was_flushed = false;
    {
        std::lock_guard lock(idle_mutex_);
        last_write_ = Clock::now();
        was_flushed = !unflushed_;
        unflushed_ = true;
    }
    // Only a checkpointer with nothing to do waits without a time; one that waits for
    // an earlier write's idle while looks at last_write_ again when that while is up.
    if (was_flushed) {
        idle_.notify_all();
    }
    note_available();
}

Database SharedFile::open_connection(std::chrono::milliseconds busy_wait, bool create)
{
    Database database = Database::open_with(file_, create);
    database.set_busy_wait(busy_wait);
    return database;
}

std::optional<Database> SharedFile::connect(Need need, Clock::time_point deadline)
{
    std::unique_lock lock(opening_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) {
        throw StoreUnavailable("the database is being checked or repaired for another use");
    }
    try {
        std::error_code error;
        const bool there = std::filesystem::exists(file_, error);
        if (error) {
            throw StoreUnavailable("the database cannot be looked at: " + error.message());
        }
        if (!there && need == Need::Reading) {
            return std::nullopt;  // nothing stored yet, or the file went: nothing to read
        }
        if (checked_generation_ == generation_.load() && platform::file_identity(file_) != checked_identity_) {
            // It went or was replaced under the program: made again or checked, with
            // what this run saved written into it.
            moved(checked_generation_);
        }
        const uint64_t generation = generation_.load();
        if (checked_generation_ != generation) {
            prepare(deadline);
            // A generation that moved on meanwhile is checked at the next use.
            checked_generation_ = generation;
        }
        Database database = open_connection(left_until(deadline), false);
        database.state_->watch = this;
        database.state_->generation = generation;
        note_available();
        return database;
    } catch (const StoreUnavailable& failure) {
        met_unavailable(failure.what());
        throw;
    } catch (const DatabaseError& failure) {
        if (failure.means_damage()) {
            met_damage(generation_.load(), failure);  // checked and repaired at the next use
        }
        met_unavailable(failure.what());
        throw StoreUnavailable(failure.what());
    } catch (const std::exception& failure) {
        // Damage the repair did not get past, a folder that cannot be written, a rename
        // refused: tried again at the next use.
        met_unavailable(failure.what());
        throw StoreUnavailable(failure.what());
    }
}

void SharedFile::make_new(Clock::time_point deadline)
{
    std::filesystem::create_directories(file_.parent_path());
    Database database = open_connection(left_until(deadline), true);
    if (!keeps_free_page_list(database)) {
        // In WAL mode the setting takes effect only through a VACUUM, even in a new file,
        // where it costs nothing.
        database.run("PRAGMA auto_vacuum=INCREMENTAL");
        database.run("VACUUM");
    }
    database.bring_up_to_date(layout_.steps);
}

std::string SharedFile::schema_problems(Database& database, int64_t version)
{
    if (version < 0) {
        return "its schema version " + std::to_string(version) + " is none of this program's";
    }
    const auto expected = schema_made_by(layout_.steps.first(static_cast<size_t>(version)));
    const auto found = schema_of(database);
    std::string problems;
    for (const auto& [name, object] : expected) {
        const auto there = found.find(name);
        const char* problem = nullptr;
        if (there == found.end()) {
            problem = " is missing";
        } else if (there->second.type != object.type || (!is_shadow(expected, name) && there->second.sql != object.sql)) {
            problem = " is not as made";
        }
        if (problem != nullptr) {
            problems += (problems.empty() ? "" : "; ") + object.type + " " + name + problem;
        }
    }
    if (!problems.empty()) {
        problems = "its schema version " + std::to_string(version) + " promises what it lacks: " + problems;
    }
    return problems;
}

void SharedFile::prepare(Clock::time_point deadline)
{
    std::string met;
    bool changed = false;
    {
        std::lock_guard state(state_mutex_);
        met = damage_;
        changed = changed_;
    }
    if (changed) {
        // Every connection to the file that went is closed before any is opened on the
        // one there now. The log and its index beside the path were that file's (SQLite
        // keeps them when the file moved): left there, they would be read as the new
        // file's own.
        drop_every_connection(deadline);
        for (std::string_view suffix : {"-wal", "-shm"}) {
            std::filesystem::remove(with_suffix(file_, suffix));
        }
    }
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        make_new(deadline);
    } else {
        changed = check_and_repair(met, deadline) || changed;
    }
    if (changed && !change_handlers_.empty()) {
        Database database = open_connection(left_until(deadline), false);
        for (const auto& [id, handler] : change_handlers_) {
            handler(database);
        }
    }
    checked_identity_ = platform::file_identity(file_);
    std::lock_guard state(state_mutex_);
    if (damage_ == met) {
        damage_.clear();
    }
    changed_ = false;
}

bool SharedFile::check_and_repair(const std::string& met, Clock::time_point deadline)
{
    enum class Verdict { Usable, Damaged, Newer } verdict = Verdict::Usable;
    std::string why;
    {
        std::optional<Database> opened;
        try {
            // Opening reads the first page: a file that is no database fails here.
            opened.emplace(open_connection(left_until(deadline), false));
            Database& database = *opened;
            why = database.quick_check_problems();
            const int64_t version = database.schema_version();
            const auto known = static_cast<int64_t>(layout_.steps.size());
            if (why.empty() && version > known) {
                verdict = Verdict::Newer;
                why = "its schema version " + std::to_string(version) + " is newer than this program's " +
                      std::to_string(known);
            } else if (why.empty()) {
                why = schema_problems(database, version);
            }
            if (why.empty() && !met.empty()) {
                // What a statement met may lie beyond the quick check's reach.
                why = problems_of(database, "PRAGMA integrity_check");
            }
            if (!why.empty() && verdict == Verdict::Usable) {
                verdict = Verdict::Damaged;
            }
            if (verdict == Verdict::Usable && !layout_.text_index.empty() &&
                schema_made_by(layout_.steps.first(static_cast<size_t>(version))).contains(layout_.text_index)) {
                check_text_index(database, met.empty() ? TextCheck::AtOpening : TextCheck::AfterDamage, deadline);
            }
        } catch (const DatabaseError& failure) {
            if (!failure.means_damage()) {
                throw;
            }
            verdict = Verdict::Damaged;
            why = failure.what();
        }
        if (verdict == Verdict::Usable) {
            Database& database = *opened;
            database.set_busy_wait(left_until(deadline));
            database.bring_up_to_date(layout_.steps);
            if (!keeps_free_page_list(database)) {
                // A file of an earlier program, rewritten once to keep its freed pages in a
                // list; only when the write lock is free at once, or at a later opening.
                database.set_busy_wait(std::chrono::milliseconds(0));
                try {
                    database.run("PRAGMA auto_vacuum=INCREMENTAL");
                    database.run("VACUUM");
                } catch (const StoreUnavailable&) {
                }
            }
            return false;
        }
    }  // closed before it is renamed: Windows renames no open file
    if (verdict == Verdict::Newer) {
        drop_every_connection(deadline);
        const auto aside = set_aside(file_, "newer");
        note_set_aside(file_, aside, false, why, "");
        make_new(deadline);
        return true;
    }
    carry_into_new(why, deadline);
    return true;
}

namespace {

// FTS5 reads sizes from its own structure record and allocates by them: a garbled record
// asks for more memory than there is, so its check and rebuild answer "out of memory"
// where the file's own pages would answer "malformed".
bool means_text_index_damage(const DatabaseError& failure)
{
    return failure.means_damage() || failure.code() == SQLITE_NOMEM;
}

}  // namespace

void SharedFile::check_text_index(Database& database, TextCheck check, Clock::time_point deadline)
{
    const std::string table = sql_name(layout_.text_index);
    const bool at_opening = check == TextCheck::AtOpening;
    // A write for SQLite, though it changes nothing: at opening it is done only when the
    // write lock is free at once, and within a budget, since it reads every text.
    database.set_busy_wait(at_opening ? std::chrono::milliseconds(0) : left_until(deadline));
    if (at_opening) {
        database.set_deadline(Clock::now() + text_check_budget);
    }
    try {
        database.run("INSERT INTO " + table + "(" + table + ") VALUES('integrity-check')");
        database.set_deadline(std::nullopt);
    } catch (const StoreUnavailable&) {
        database.set_deadline(std::nullopt);
        if (!at_opening) {
            throw;
        }
        // Another program writes: checked at a later opening, or mended once a search meets it.
    } catch (const DatabaseError& failure) {
        database.set_deadline(std::nullopt);
        if (at_opening && failure.means_interrupted()) {
            return;  // a large index, left to the searches that meet its damage
        }
        if (!means_text_index_damage(failure)) {
            throw;
        }
        database.set_busy_wait(left_until(deadline));
        try {
            mend_text_index(database, failure.what());
        } catch (const DatabaseError& mending) {
            if (!means_text_index_damage(mending)) {
                throw;
            }
            // Beyond mending in place (even dropping the table reads its structure): the
            // caller sets the file aside, as for damage of the file's own pages.
            throw DatabaseError(mending.call(), SQLITE_CORRUPT, mending.what());
        }
    }
}

void SharedFile::mend_text_index(Database& database, const std::string& why)
{
    const std::string table = sql_name(layout_.text_index);
    const char* outcome = "rebuilt from the texts it keeps";
    try {
        Transaction transaction(database);
        database.run("INSERT INTO " + table + "(" + table + ") VALUES('rebuild')");
        database.run("INSERT INTO " + table + "(" + table + ") VALUES('integrity-check')");
        transaction.commit();
    } catch (const DatabaseError& failure) {
        if (!means_text_index_damage(failure)) {
            throw;
        }
        // The texts cannot be read either: they go, with the rows that tell which files
        // were read, so that the page reads those files again.
        const auto made = schema_made_by(layout_.steps);
        Transaction transaction(database);
        database.run("DROP TABLE " + table);
        database.run(made.at(layout_.text_index).sql);
        for (const TableGroup& group : layout_.groups) {
            if (std::find(group.tables.begin(), group.tables.end(), layout_.text_index) == group.tables.end()) {
                continue;
            }
            for (const std::string& other : group.tables) {
                if (other != layout_.text_index) {
                    database.run("DELETE FROM " + sql_name(other));
                }
            }
        }
        transaction.commit();
        outcome = "emptied, for the page to read the texts again";
    }
    std::cerr << "quillmere: the text index of the database " << utf8_of(file_) << " was damaged (" << why
              << ") and was " << outcome << std::endl;
}

void SharedFile::drop_every_connection(Clock::time_point deadline)
{
    for (SlotBase* slot : slots_) {
        std::unique_lock lock(slot->mutex, std::defer_lock);
        if (!lock.try_lock_until(deadline)) {
            throw StoreUnavailable("the database is in use and cannot be set aside now");
        }
        slot->close();
    }
}

void SharedFile::carry_into_new(const std::string& why, Clock::time_point deadline)
{
    drop_every_connection(deadline);
    const auto aside = set_aside(file_, "damaged");
    try {
        make_new(deadline);
        carry_from(aside, why, deadline);
    } catch (...) {
        // A new file that could not be made or filled (a full disk) goes, and the damaged
        // one comes back, so that nothing of it is lost: repaired again at the next use.
        std::error_code ignored;
        for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(with_suffix(file_, suffix), ignored);
        }
        for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::rename(with_suffix(aside, suffix), with_suffix(file_, suffix), ignored);
        }
        throw;
    }
}

void SharedFile::carry_from(const std::filesystem::path& aside, const std::string& why, Clock::time_point deadline)
{
    Database database = open_connection(left_until(deadline), false);
    // The damaged file, on a connection of its own, which is only read.
    std::optional<Database> damaged;
    try {
        damaged.emplace(Database::open_with(aside, false));
        damaged->set_busy_wait(std::chrono::milliseconds(0));
    } catch (const DatabaseError& failure) {
        if (!failure.means_damage()) {
            throw;
        }
        note_set_aside(file_, aside, true, why, "; nothing of it could be read");
        return;
    }
    std::string kept;
    for (const TableGroup& group : layout_.groups) {
        Transaction transaction(database);
        bool whole = true;
        std::string counts;
        for (const std::string& table : group.tables) {
            // The rowid goes with the row (the order of the reading history), unless a
            // column is it already.
            std::string columns;
            size_t count = 0;
            {
                Statement info = database.prepare("SELECT name, type, pk FROM pragma_table_info(?1)");
                info.bind_text(1, table);
                int keys = 0;
                std::string key_type;
                while (info.step() == Step::Row) {
                    columns += (columns.empty() ? "" : ", ") + sql_name(info.column_text(0));
                    ++count;
                    if (info.column_integer(2) > 0) {
                        ++keys;
                        key_type = info.column_text(1);
                    }
                }
                if (keys != 1 || key_type != "INTEGER") {
                    columns = "rowid, " + columns;
                    ++count;
                }
            }
            std::string places = "?";
            for (size_t k = 1; k < count; ++k) {
                places += ", ?";
            }
            const std::string insert = "INSERT OR IGNORE INTO " + sql_name(table) + " (" + columns + ") VALUES (" + places + ")";
            const std::string select = "SELECT " + columns + " FROM " + sql_name(table) + " ORDER BY rowid";
            size_t copied = 0;
            int ended = copy_rows(damaged->connection_, select, database.connection_, insert, copied);
            if (ended != SQLITE_DONE && group.keep == Keep::ReadableRows) {
                // The rows past the damage, read from the other end.
                ended = copy_rows(damaged->connection_, select + " DESC", database.connection_, insert, copied);
            }
            if (ended != SQLITE_DONE) {
                whole = false;
                if (group.keep == Keep::WholeOrNothing) {
                    break;
                }
            }
            counts += (counts.empty() ? "" : ", ") + std::to_string(copied) + " " + table;
        }
        if (whole || group.keep == Keep::ReadableRows) {
            transaction.commit();
        } else {
            counts.clear();
            for (const std::string& table : group.tables) {
                counts += (counts.empty() ? "" : ", ") + table;
            }
            counts += " dropped";
        }  // else rolled back
        kept += (kept.empty() ? "; kept " : "; ") + counts;
    }
    note_set_aside(file_, aside, true, why, kept);
}

void SharedFile::keep_log_short()
{
    std::unique_lock lock(idle_mutex_);
    while (!stopping_) {
        if (!unflushed_) {
            idle_.wait(lock);
            continue;
        }
        const auto due = last_write_ + options_.idle_before_checkpoint;
        if (Clock::now() < due) {
            idle_.wait_until(lock, due);
            continue;
        }
        unflushed_ = false;
        lock.unlock();
        const bool done = checkpoint();
        lock.lock();
        if (!done && !unflushed_) {
            // Readers or another program held the log's end: again after another idle while.
            unflushed_ = true;
            last_write_ = Clock::now();
        }
    }
}

bool SharedFile::checkpoint()
{
    try {
        std::unique_lock lock(opening_, std::defer_lock);
        if (!lock.try_lock_for(checkpoint_wait)) {
            return false;
        }
        std::error_code error;
        if (!std::filesystem::exists(file_, error)) {
            return true;
        }
        Database database = open_connection(checkpoint_wait, false);
        Statement checkpoint = database.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        return checkpoint.step() == Step::Row && checkpoint.column_integer(0) == 0;
    } catch (const StoreUnavailable&) {
        return false;
    } catch (const std::exception& failure) {
        std::cerr << "quillmere: the checkpoint of the database " << utf8_of(file_) << " failed: " << failure.what()
                  << std::endl;
        return true;
    }
}

}  // namespace qm::db
