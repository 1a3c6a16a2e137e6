#include "shell/file_split.h"

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/readable_file.h"

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace qm {

namespace {

std::filesystem::path beside(const std::filesystem::path& file, std::string_view suffix)
{
    return file.parent_path() / path_from_utf8(utf8_of(file.filename()) + std::string(suffix));
}

bool is_there(const std::filesystem::path& file)
{
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// A database file's journal and its index, which SQLite would read as the file's own.
void remove_companions(const std::filesystem::path& file)
{
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::remove(beside(file, suffix));
    }
}

void remove_with_companions(const std::filesystem::path& file)
{
    std::filesystem::remove(file);
    remove_companions(file);
}

// The schema version of the database file there; nullopt when it cannot be read now
// (damage, another program's lock), which its own checks take up.
std::optional<int64_t> version_of(const std::filesystem::path& file)
{
    try {
        db::Database database = db::Database::open(file);
        return database.schema_version();
    } catch (const db::DatabaseError&) {
        return std::nullopt;
    } catch (const db::StoreUnavailable&) {
        return std::nullopt;
    }
}

// The schema version the file's header gives, read without SQLite (which would make
// its journal files beside it): nullopt for a file that is no database. A version
// written since into the journal alone is not seen here.
std::optional<int64_t> header_version(const std::filesystem::path& file)
{
    constexpr std::string_view magic("SQLite format 3\0", 16);
    constexpr size_t version_at = 60;
    std::array<char, 64> header{};
    try {
        const platform::ReadableFile readable(file);
        size_t got = 0;
        while (got < header.size()) {
            const size_t read = readable.read_at(got, header.data() + got, header.size() - got);
            if (read == 0) {
                return std::nullopt;
            }
            got += read;
        }
    } catch (const platform::SystemError&) {
        return std::nullopt;
    }
    if (std::string_view(header.data(), magic.size()) != magic) {
        return std::nullopt;
    }
    int64_t version = 0;
    for (size_t k = version_at; k < version_at + 4; ++k) {
        version = (version << 8) | static_cast<unsigned char>(header[k]);
    }
    return version;
}

// Whether quillmere.db is an earlier Quillmere's single file. A file whose header says
// it is past that is not opened at all, so that a start of this schema writes nothing.
bool combined(const SplitFiles& files)
{
    const auto header = header_version(files.readings);
    if (!header || *header > files.last_combined_version) {
        return false;
    }
    const auto version = version_of(files.readings);
    return version && *version >= 1 && *version <= files.last_combined_version;
}

// The readings of the combined file into a new readings file of this schema, made under
// `moving` and renamed to `moved` once whole and closed, its journal folded into it.
void copy_readings(const SplitFiles& files, const std::filesystem::path& moving, const std::filesystem::path& moved)
{
    remove_with_companions(moving);
    {
        db::Database database = db::open_file(moving, files.readings_steps).database;
        database.prepare("ATTACH DATABASE ?1 AS combined").bind_text(1, utf8_of(files.readings)).run();
        {
            db::Transaction transaction(database);
            database.run("INSERT INTO main.readings SELECT * FROM combined.readings");
            transaction.commit();
        }
        database.run("DETACH DATABASE combined");
        database.run("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    remove_companions(moving);
    std::filesystem::rename(moving, moved);
}

// The combined file, its journal folded into it, renamed to the cache file; false when
// that cannot be done cheaply (another volume, a cache folder that cannot be made).
bool move_learned(const SplitFiles& files)
{
    {
        db::Database database = db::Database::open(files.readings);
        database.run("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::error_code error;
    std::filesystem::create_directories(files.cache.parent_path(), error);
    if (error) {
        return false;
    }
    // What is there was made after an earlier move of this file began, or is a cache
    // of no readings: the combined file's covers and texts are worth more.
    remove_with_companions(files.cache);
    std::filesystem::rename(files.readings, files.cache, error);
    if (error) {
        return false;
    }
    remove_companions(files.readings);
    return true;
}

}  // namespace

void split_combined_file(const SplitFiles& files, std::optional<SplitStep> stop_after)
{
    const auto moving = beside(files.readings, ".moving");
    const auto moved = beside(files.readings, ".moved");
    try {
        if (!is_there(moved)) {
            if (!is_there(files.readings) || !combined(files)) {
                // Nothing to move (a first start, or a file of this schema), or a file
                // that its own checks take up; a copy cut short goes.
                if (is_there(moving)) {
                    remove_with_companions(moving);
                }
                return;
            }
            copy_readings(files, moving, moved);
            if (stop_after == SplitStep::ReadingsCopied) {
                return;
            }
        }
        if (is_there(files.readings)) {
            if (!combined(files)) {
                // The readings file took its place already (or its own repair made a new
                // one): what it holds is newer than the copy.
                remove_with_companions(moved);
                return;
            }
            if (!move_learned(files)) {
                // Left behind: the page reads them again.
                remove_with_companions(files.readings);
            }
            if (stop_after == SplitStep::LearnedMoved) {
                return;
            }
        }
        remove_companions(files.readings);
        std::filesystem::rename(moved, files.readings);
    } catch (const std::exception& failure) {
        const std::string line = "quillmere: the database " + utf8_of(files.readings) +
                                 " could not be moved apart from its covers and texts now (" + failure.what() +
                                 "); the next start tries again\n";
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace qm
