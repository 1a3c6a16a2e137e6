// The real program's database under the faults a user's machine brings: a write lock
// held by another process, a full disk, a read-only data folder, the file deleted or
// replaced under it, damaged tables, a damaged journal. Each case starts the program
// with a data folder of its own, causes the fault, saves and reads, removes the
// cause, saves again, and starts the program anew: every save answered "saved" is
// there, the history that was on the disk is shown, and the text search answers.
//
// The disk cases run on a small disk of the test's own that tests/reading/fault_disk.sh
// mounts and fills or makes read-only on the test's orders (QM_FAULT_ROOT); without
// it (not root) they are skipped.

#include "base/database.h"
#include "base/json_text.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

using namespace std::chrono_literals;

// Generous bounds that only keep a broken run from hanging: the program answers far
// sooner (a refused save within 6 s).
constexpr auto answer_guard = 20s;
constexpr auto order_guard = 60s;
constexpr auto exit_guard = 30s;

enum class Fault {
    LockAtStart,          // another process holds the write lock before the program starts
    LockWhileRunning,     // ... takes it while the program runs
    DiskFullAtFirstWrite, // the disk is full when the file is first made
    DiskFullLater,        // ... fills while the program runs
    ReadOnlyFolder,       // the data folder cannot be written
    FileDeleted,          // the file and its journals deleted while the program runs
    FileReplaced,         // ... and something that is no database put in its place
    TextRowsGarbled,      // the full-text index's rows overwritten: the file itself is sound
    TextRowsGarbledLater, // ... while the program runs
    TextPagesGarbled,     // the file's pages holding those rows overwritten
    TableDropped,         // a table gone while the schema version says it is there
    JournalGarbled,       // the write-ahead log of a killed program overwritten
};

struct FaultCase : Named {
    Fault fault;
};

bool needs_disk(Fault fault)
{
    return fault == Fault::DiskFullAtFirstWrite || fault == Fault::DiskFullLater || fault == Fault::ReadOnlyFolder;
}

// The lock is held, the folder read-only, or no file can be made: no save can be on
// the disk, so none may be answered "saved".
bool refuses_writes(Fault fault)
{
    return fault == Fault::LockAtStart || fault == Fault::ReadOnlyFolder || fault == Fault::DiskFullAtFirstWrite;
}

bool locks(Fault fault)
{
    return fault == Fault::LockAtStart || fault == Fault::LockWhileRunning;
}

// The file cannot be made or written from the start: the library's details, which
// are read with what the file knows of each file, may not come before the cause goes.
bool unusable_from_start(Fault fault)
{
    return fault == Fault::DiskFullAtFirstWrite || fault == Fault::ReadOnlyFolder;
}

// Whether what an earlier run saved is still on the disk for the program to show: the
// user who deleted the file took it away, and a disk full from the start had none.
bool keeps_earlier_history(Fault fault)
{
    return fault != Fault::FileDeleted && fault != Fault::FileReplaced && fault != Fault::DiskFullAtFirstWrite;
}

// Whether what the page learned of the files, their texts and details, must all be
// there on the next run: damage to what holds them may cost them (the page reads them
// again), and so may the user's deleting the file.
bool keeps_learned(Fault fault)
{
    return fault != Fault::TextRowsGarbled && fault != Fault::TextRowsGarbledLater &&
           fault != Fault::TextPagesGarbled && fault != Fault::TableDropped && fault != Fault::FileDeleted &&
           fault != Fault::FileReplaced;
}

// The small disk of tests/reading/fault_disk.sh, which obeys the orders written into
// its folder (a Windows test under Wine cannot mount).
class FaultDisk {
public:
    static std::optional<FaultDisk> given()
    {
        const char* root = std::getenv("QM_FAULT_ROOT");
        if (root == nullptr || *root == '\0') {
            return std::nullopt;
        }
        return FaultDisk(path_from_utf8(root));
    }

    std::filesystem::path disk() const { return root_ / "disk"; }

    // Does `verb` (fill, free, read-only, writable) and says whether it was done.
    [[nodiscard]] bool order(std::string_view verb)
    {
        const std::string number = std::to_string(++orders_);
        const auto orders = root_ / "orders";
        {
            std::ofstream out(orders / "order.new", std::ios::binary | std::ios::trunc);
            out << number << ' ' << verb << '\n';
        }
        std::filesystem::rename(orders / "order.new", orders / "order");
        const auto give_up = Clock::now() + order_guard;
        while (Clock::now() < give_up) {
            std::error_code error;
            if (std::filesystem::exists(orders / "done", error)) {
                std::string done = read_file(orders / "done");
                if (done.rfind(number + " ", 0) == 0) {
                    if (done.rfind(number + " ok", 0) == 0) {
                        return true;
                    }
                    ADD_FAILURE() << "the disk did not obey \"" << verb << "\": " << done;
                    return false;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the disk did not answer the order \"" << verb << "\"";
        return false;
    }

private:
    explicit FaultDisk(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
    int orders_ = 0;
};

httplib::Client client()
{
    httplib::Client client("127.0.0.1", 5000);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(answer_guard);
    return client;
}

enum class Answer { Saved, Unavailable };

std::ostream& operator<<(std::ostream& out, Answer answer)
{
    return out << (answer == Answer::Saved ? "saved" : "unavailable");
}

// A save as the page sends it; an answer other than the two the program may give
// fails the test.
std::optional<Answer> post_save(httplib::Client& client, const std::string& route, const Json& body,
                                const std::string& what)
{
    auto answer = client.Post(route, body.dump(), "application/json");
    if (!answer) {
        ADD_FAILURE() << "no answer to the save of " << what;
        return std::nullopt;
    }
    const Json status = Json::parse(answer->body, nullptr, false);
    const bool has_status = status.is_object() && status.contains("status");
    if (answer->status == 200 && has_status && status["status"] == "saved") {
        return Answer::Saved;
    }
    if (answer->status == 503 && has_status && status["status"] == "unavailable") {
        return Answer::Unavailable;
    }
    ADD_FAILURE() << "the save of " << what << " was answered " << answer->status << " " << answer->body;
    return std::nullopt;
}

// A save of one file's position.
std::optional<Answer> save(httplib::Client& client, const std::string& path, int page)
{
    const Json body{{"positions", Json::array({Json{{"path", path}, {"page", page}, {"pages", 90},
                                                    {"zoom", "auto"}, {"top", 0.25}, {"rotation", 0}}})}};
    return post_save(client, "/save_positions", body, path);
}

// The library the program scans: a few files (the scan looks at names only) in a folder
// of the test's own, beside the data folder.
constexpr int library_files = 4;

void make_library(const TempDir& books, const std::filesystem::path& data_dir)
{
    for (int k = 0; k < library_files; ++k) {
        books.write("books/f" + std::to_string(k) + ".pdf", std::string(static_cast<size_t>(k + 1), 'x'));
    }
    std::ofstream(data_dir / "config.json", std::ios::binary)
        << Json{{"root_paths", Json::array({path_text(books / "books")})}}.dump();
}

// The library's files as the details give them, once the program's scan has them.
struct Details {
    Json details;
    Json flat;
};

std::optional<Details> ready_details(httplib::Client& client)
{
    auto started = client.Get("/start_scan");
    EXPECT_TRUE(started && started->status == 200) << "/start_scan";
    const auto give_up = Clock::now() + answer_guard;
    while (Clock::now() < give_up) {
        auto answer = client.Get("/file_details");
        if (answer && answer->status == 200) {
            Json details = Json::parse(answer->body, nullptr, false);
            if (details.is_object() && details["state"] == "ready") {
                auto result = client.Get("/get_result");
                if (!result || result->status != 200) {
                    break;
                }
                return Details{std::move(details), Json::parse(result->body)["flat"]};
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the library's details never came";
    return std::nullopt;
}

// A save of the text of file `index` of the library, all of it in one piece: `pages`
// pages, each holding `word`.
std::optional<Answer> save_text(httplib::Client& client, const Details& library, size_t index,
                                const std::string& word, int pages = 2)
{
    Json texts = Json::array();
    std::mt19937 random(static_cast<unsigned>(index));
    std::uniform_int_distribution<int> other(0, 2999);
    for (int page = 0; page < pages; ++page) {
        std::string text = word;
        for (int k = 0; k < 100; ++k) {
            text += " word" + std::to_string(other(random));
        }
        texts.push_back(text);
    }
    const Json body{{"path", library.flat[index]["p"]},
                    {"size", library.details["size"][index]},
                    {"modified", library.details["modified"][index]},
                    {"outcome", "read"},
                    {"first_page", 0},
                    {"pages", std::move(texts)},
                    {"last", true}};
    return post_save(client, "/save_file_text", body, "the text of " + word);
}

// A save of what the page learned of file `index` of the library: its page count, its
// title, no cover.
std::optional<Answer> save_details(httplib::Client& client, const Details& library, size_t index, int pages)
{
    const Json body{{"path", library.flat[index]["p"]},
                    {"size", library.details["size"][index]},
                    {"modified", library.details["modified"][index]},
                    {"pages", pages},
                    {"title", "a title"},
                    {"author", ""},
                    {"cover", nullptr}};
    return post_save(client, "/save_file_details", body, "the details of file " + std::to_string(index));
}

// What the runs saved: every save answered "saved" must be there on the next run.
struct Ledger {
    std::map<std::string, int> saved;   // path -> page
    std::vector<std::string> earlier;   // saved by the run before the fault
    std::vector<std::string> texts;     // the words of the texts saved
    std::map<size_t, int> details;      // file of the library -> its page count saved

    void note_details(size_t index, int pages, std::optional<Answer> answer)
    {
        if (answer == Answer::Saved) {
            details[index] = pages;
        }
    }

    void note_text(const std::string& word, std::optional<Answer> answer)
    {
        if (answer == Answer::Saved) {
            texts.push_back(word);
        }
    }

    void note(const std::string& path, int page, std::optional<Answer> answer)
    {
        if (answer == Answer::Saved) {
            saved[path] = page;
        }
    }
};

// Whether a read may be answered 503 {"status":"unavailable"}: under a fault that
// keeps the file from being opened (no room to make it, a folder that cannot be
// written); never under a lock, which reads do not wait for.
enum class Unusable { Refused, Allowed };

// What a read answered with 200, or nullopt: after a failure, or a 503 allowed.
std::optional<Json> read(httplib::Client& client, const std::string& target, Unusable unusable)
{
    auto answer = client.Get(target);
    if (answer && answer->status == 200) {
        return Json::parse(answer->body);
    }
    if (answer && answer->status == 503 && unusable == Unusable::Allowed &&
        Json::parse(answer->body, nullptr, false) == Json{{"status", "unavailable"}}) {
        return std::nullopt;
    }
    ADD_FAILURE() << target << " answered "
                  << (answer ? std::to_string(answer->status) + " " + answer->body : std::string("nothing"));
    return std::nullopt;
}

// The paths /get_history lists.
std::optional<std::set<std::string>> history(httplib::Client& client, Unusable unusable = Unusable::Refused)
{
    const auto answered = read(client, "/get_history", unusable);
    if (!answered) {
        return std::nullopt;
    }
    std::set<std::string> paths;
    for (const Json& entry : (*answered)["history"]) {
        paths.insert(entry["path"].get<std::string>());
    }
    return paths;
}

// The page /get_position gives for `path`: 0 for none.
std::optional<int> position(httplib::Client& client, const std::string& path)
{
    const auto answered = read(client, "/get_position?path=" + path, Unusable::Refused);
    if (!answered) {
        return std::nullopt;
    }
    const Json& found = (*answered)["position"];
    return found.is_null() ? 0 : found["page"].get<int>();
}

// How many pages /search_text finds with `word`.
std::optional<size_t> pages_found(httplib::Client& client, const std::string& word,
                                  Unusable unusable = Unusable::Refused)
{
    const auto answered = read(client, "/search_text?q=" + word, unusable);
    return answered ? std::optional((*answered)["matches"].size()) : std::nullopt;
}

void end(RunningProgram& program)
{
    program.process().kill();  // as reading_killed_test: the program never closes its file
    ASSERT_TRUE(program.process().wait_for_exit(exit_guard));
}

std::filesystem::path companion(const std::filesystem::path& file, std::string_view suffix)
{
    return file.parent_path() / path_from_utf8(utf8_of(file.filename()) + std::string(suffix));
}

// The earlier run: two files read, and the text of a long file, every page holding the
// word "common" (a full-text index of several pages of the file's own). The killed
// program leaves its journals; the test's connections, the last, fold them into the files.
void seed(const std::vector<EnvironmentChange>& environment, const std::vector<std::filesystem::path>& files,
          Ledger& ledger)
{
    {
        RunningProgram program(environment);
        auto c = client();
        const auto library = ready_details(c);
        ASSERT_TRUE(library);
        const auto text = save_text(c, *library, 0, "common", 200);
        ASSERT_EQ(text, Answer::Saved) << "the earlier run's text";
        ledger.note_text("common", text);
        for (int k = 1; k <= 2; ++k) {
            const std::string path = "/books/earlier-" + std::to_string(k) + ".pdf";
            const auto answer = save(c, path, 10 + k);
            ASSERT_EQ(answer, Answer::Saved) << "the earlier run's save of " << path;
            ledger.note(path, 10 + k, answer);
            ledger.earlier.push_back(path);
        }
        end(program);
    }
    for (const auto& file : files) {
        db::Database folds(db::Database::open(file));
    }
}

void garble(const std::filesystem::path& file, std::uintmax_t from, std::uintmax_t count)
{
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(from));
    std::mt19937 random(11);
    for (std::uintmax_t k = 0; k < count; ++k) {
        out.put(static_cast<char>(random()));
    }
    ASSERT_TRUE(out.good()) << "cannot overwrite " << utf8_of(file);
}

// Overwrites the full-text index's rows but for 1 and 10 (the averages and the
// structure): the index looks whole until its leaves are read, and the file is sound.
void garble_text_rows(const std::filesystem::path& file)
{
    db::Database database = db::Database::open(file);
    database.run("UPDATE page_texts_data SET block = randomblob(length(block)) WHERE id > 10");
}

// Overwrites the pages of the full-text index's root; the readings live on other pages.
void garble_text_pages(const std::filesystem::path& file)
{
    int64_t root = 0;
    int64_t page_size = 0;
    {
        db::Database database = db::Database::open(file);
        db::Statement find = database.prepare("SELECT rootpage FROM sqlite_schema WHERE name = 'page_texts_data'");
        ASSERT_EQ(find.step(), db::Step::Row);
        root = find.column_integer(0);
        db::Statement size = database.prepare("PRAGMA page_size");
        ASSERT_EQ(size.step(), db::Step::Row);
        page_size = size.column_integer(0);
    }  // the last connection folds the journal into the file
    garble(file, static_cast<std::uintmax_t>((root - 1) * page_size), static_cast<std::uintmax_t>(page_size));
}

// A run of the killed program whose last save is only in its journal, then the journal's
// frames overwritten after its header.
void garble_journal(const std::vector<EnvironmentChange>& environment, const std::filesystem::path& file)
{
    {
        RunningProgram program(environment);
        auto c = client();
        // Lost with the journal's frames, so not in the ledger.
        ASSERT_EQ(save(c, "/books/in-journal.pdf", 5), Answer::Saved);
        end(program);
    }
    const auto journal = companion(file, "-wal");
    std::error_code error;
    const auto size = std::filesystem::file_size(journal, error);
    constexpr std::uintmax_t header = 32;
    if (!error && size > header) {
        garble(journal, header, size - header);
        return;
    }
    // A program that folded its journal into the file before it was killed: a journal
    // of nothing but garbage, then.
    std::ofstream(journal, std::ios::binary | std::ios::trunc).put('\0');
    garble(journal, 0, 3 * 4096 + header);
}

// Another process's hold of the file's write lock, as a writer between BEGIN IMMEDIATE
// and COMMIT has it.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& file) : database_(db::Database::open(file))
    {
        database_->run("BEGIN IMMEDIATE");
    }
    void release()
    {
        if (database_) {
            database_->run("ROLLBACK");
            database_.reset();
        }
    }

private:
    std::optional<db::Database> database_;
};

// Reads sent while a save waits for the lock answer before that save does: they never
// wait behind a blocked write. The lock is held until they have all answered, so the
// save still waits when they do, unless the program gave it up meanwhile; it waits for
// the lock some seconds first, far longer than a few reads take, whereas a read that
// waits behind it answers only after it.
void read_while_a_save_waits(Ledger& ledger, Fault fault)
{
    std::atomic<bool> save_answered = false;
    std::optional<Answer> answer;
    std::thread saver([&] {
        auto c = client();
        answer = save(c, "/books/while-locked.pdf", 7);
        save_answered = true;
    });
    auto c = client();
    bool read_after_save = false;
    for (int k = 0; k < 5; ++k) {
        const auto shown = history(c);
        if (shown && keeps_earlier_history(fault)) {
            for (const std::string& path : ledger.earlier) {
                EXPECT_TRUE(shown->contains(path)) << "the history on the disk lacks " << path << " under the lock";
            }
        }
        if (!ledger.earlier.empty()) {
            EXPECT_EQ(position(c, ledger.earlier[0]), ledger.saved[ledger.earlier[0]]) << "under the lock";
        }
        read_after_save = read_after_save || save_answered;
    }
    EXPECT_FALSE(read_after_save) << "a read waited until the save that waits for the lock was answered";
    saver.join();  // the lock is released by the caller; here it is still held
    ledger.note("/books/while-locked.pdf", 7, answer);
    EXPECT_EQ(answer, Answer::Unavailable) << "a save answered while another process holds the lock";
}

class DatabaseFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DatabaseFaults, EverySaveAnsweredSavedOutlivesTheFault)
{
    const Fault fault = GetParam().fault;
    std::optional<FaultDisk> disk = FaultDisk::given();
    if (needs_disk(fault) && !disk) {
        GTEST_SKIP() << "no disk of the test's own can be mounted here (tests/reading/fault_disk.sh needs root)";
    }
    TempDir temp;
    const std::filesystem::path appdata = needs_disk(fault) ? disk->disk() / "appdata" : temp.path();
    const std::filesystem::path data_dir = appdata / "Quillmere_Data";
    const std::filesystem::path file = data_dir / "quillmere.db";
    // The covers and the texts, in the cache folder that RunningProgram puts beside the
    // data folder.
    const std::filesystem::path cache = appdata / "Local" / platform::cache_folder_name() / "cache.db";
    std::filesystem::create_directories(data_dir);
    make_library(temp, data_dir);
    const std::vector<EnvironmentChange> environment{{"APPDATA", utf8_of(appdata)},
                                                     {"QUILLMERE_DIAGNOSTICS", "stderr"}};
    Ledger ledger;

    // The run before the fault, and the faults that are there before the program starts.
    std::optional<LockHolder> holder;
    if (fault != Fault::DiskFullAtFirstWrite) {
        ASSERT_NO_FATAL_FAILURE(seed(environment, {file, cache}, ledger));
    }
    switch (fault) {
    case Fault::LockAtStart:
        holder.emplace(file);
        break;
    case Fault::DiskFullAtFirstWrite:
        ASSERT_TRUE(disk->order("fill"));
        break;
    case Fault::ReadOnlyFolder:
        ASSERT_TRUE(disk->order("read-only"));
        break;
    case Fault::TextRowsGarbled:
        garble_text_rows(cache);
        break;
    case Fault::TextPagesGarbled:
        ASSERT_NO_FATAL_FAILURE(garble_text_pages(cache));
        break;
    case Fault::TableDropped: {
        db::Database database = db::Database::open(cache);
        database.run("DROP TABLE text_files");
        break;
    }
    case Fault::JournalGarbled:
        ASSERT_NO_FATAL_FAILURE(garble_journal(environment, file));
        break;
    default:
        break;
    }

    {
        RunningProgram program(environment);
        auto c = client();
        std::optional<Details> library;
        if (!unusable_from_start(fault)) {
            library = ready_details(c);
            ASSERT_TRUE(library);
        }
        // The faults that come while the program runs, after a save that works.
        switch (fault) {
        case Fault::LockWhileRunning:
        case Fault::DiskFullLater:
        case Fault::FileDeleted:
        case Fault::FileReplaced: {
            const auto answer = save(c, "/books/before-the-fault.pdf", 3);
            EXPECT_EQ(answer, Answer::Saved) << "a save before the fault";
            ledger.note("/books/before-the-fault.pdf", 3, answer);
            break;
        }
        default:
            break;
        }
        if (fault == Fault::LockWhileRunning) {
            holder.emplace(file);
        } else if (fault == Fault::DiskFullLater) {
            ASSERT_TRUE(disk->order("fill"));
        } else if (fault == Fault::TextRowsGarbledLater) {
            garble_text_rows(cache);
        } else if (fault == Fault::FileDeleted || fault == Fault::FileReplaced) {
            for (std::string_view suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(companion(file, suffix));
            }
            if (fault == Fault::FileReplaced) {
                std::ofstream(file, std::ios::binary) << "this is no database, but a file of the user's";
            }
        }

        // Under the fault.
        if (locks(fault)) {
            ASSERT_NO_FATAL_FAILURE(read_while_a_save_waits(ledger, fault));
        } else {
            for (int k = 1; k <= 2; ++k) {
                const std::string path = "/books/during-" + std::to_string(k) + ".pdf";
                const auto answer = save(c, path, 20 + k);
                ledger.note(path, 20 + k, answer);
                if (refuses_writes(fault)) {
                    EXPECT_EQ(answer, Answer::Unavailable) << "the save of " << path << " cannot be on the disk";
                }
            }
            if (library) {
                const auto text = save_text(c, *library, 1, "during");
                ledger.note_text("during", text);
                const auto learned = save_details(c, *library, 1, 31);
                ledger.note_details(1, 31, learned);
                if (refuses_writes(fault)) {
                    EXPECT_EQ(text, Answer::Unavailable) << "the save of a text cannot be on the disk";
                    EXPECT_EQ(learned, Answer::Unavailable) << "the save of a file's details cannot be on the disk";
                }
            }
            // Only the lock has a rule for reads; under the other faults a read may be
            // refused as a save is, but not fail.
            if (const auto shown = history(c, Unusable::Allowed); shown && keeps_earlier_history(fault)) {
                for (const std::string& path : ledger.earlier) {
                    EXPECT_TRUE(shown->contains(path)) << "the history on the disk lacks " << path << " under the fault";
                }
            }
        }
        pages_found(c, "common", locks(fault) ? Unusable::Refused : Unusable::Allowed);

        // The cause removed: a later save retries the file.
        if (holder) {
            holder->release();
        }
        if (fault == Fault::DiskFullAtFirstWrite || fault == Fault::DiskFullLater) {
            ASSERT_TRUE(disk->order("free"));
        } else if (fault == Fault::ReadOnlyFolder) {
            ASSERT_TRUE(disk->order("writable"));
        }
        const auto answer = save(c, "/books/after-the-fault.pdf", 4);
        EXPECT_EQ(answer, Answer::Saved) << "the save after the fault was removed";
        ledger.note("/books/after-the-fault.pdf", 4, answer);
        // The text search works again in this run, damage found and repaired.
        pages_found(c, "common");
        if (!library) {
            library = ready_details(c);
            ASSERT_TRUE(library);
        }
        const auto text = save_text(c, *library, 2, "after");
        EXPECT_EQ(text, Answer::Saved) << "the save of a text after the fault was removed";
        ledger.note_text("after", text);
        const auto learned = save_details(c, *library, 2, 32);
        EXPECT_EQ(learned, Answer::Saved) << "the save of a file's details after the fault was removed";
        ledger.note_details(2, 32, learned);
        ASSERT_NO_FATAL_FAILURE(end(program));
    }

    // The next run has every save answered "saved".
    RunningProgram program(environment);
    auto c = client();
    std::map<std::string, int> expected = ledger.saved;
    if (!keeps_earlier_history(fault)) {
        for (const std::string& path : ledger.earlier) {
            expected.erase(path);
        }
    }
    for (const auto& [path, page] : expected) {
        EXPECT_EQ(position(c, path), page) << "the position saved of " << path;
    }
    if (const auto shown = history(c)) {
        for (const auto& [path, page] : expected) {
            EXPECT_TRUE(shown->contains(path)) << "the history lacks " << path;
        }
    }
    // The text search works again; what damage cost, the page reads again.
    if (keeps_learned(fault)) {
        for (const std::string& word : ledger.texts) {
            EXPECT_GT(pages_found(c, word), 0u) << "the text saved with " << word;
        }
        const auto library = ready_details(c);
        ASSERT_TRUE(library);
        std::map<size_t, int> known;
        for (const Json& file : library->details["known"]) {
            known[file[0].get<size_t>()] = file[1].get<int>();
        }
        for (const auto& [index, pages] : ledger.details) {
            EXPECT_EQ(known[index], pages) << "the details saved of file " << index;
        }
    } else {
        pages_found(c, "common");
    }
    end(program);
}

INSTANTIATE_TEST_SUITE_P(Table, DatabaseFaults,
                         ::testing::Values(FaultCase{{"lock at start"}, Fault::LockAtStart},
                                           FaultCase{{"lock while running"}, Fault::LockWhileRunning},
                                           FaultCase{{"disk full at the first write"}, Fault::DiskFullAtFirstWrite},
                                           FaultCase{{"disk full later"}, Fault::DiskFullLater},
                                           FaultCase{{"read-only data folder"}, Fault::ReadOnlyFolder},
                                           FaultCase{{"text index rows garbled"}, Fault::TextRowsGarbled},
                                           FaultCase{{"text index rows garbled later"}, Fault::TextRowsGarbledLater},
                                           FaultCase{{"text index pages garbled"}, Fault::TextPagesGarbled},
                                           FaultCase{{"table dropped"}, Fault::TableDropped},
                                           FaultCase{{"journal garbled"}, Fault::JournalGarbled}),
                         case_name);

// Windows lets no file open in another process be deleted (SQLite opens its files
// without FILE_SHARE_DELETE), so the file goes from under the program on Linux alone.
INSTANTIATE_TEST_SUITE_P(OnLinux, DatabaseFaults,
                         ::testing::Values(FaultCase{{"file deleted"}, Fault::FileDeleted},
                                           FaultCase{{"file replaced"}, Fault::FileReplaced}),
                         case_name);

}  // namespace
}  // namespace qm::testing
