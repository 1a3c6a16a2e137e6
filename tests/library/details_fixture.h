#pragma once
// A server test whose library is files made under its temporary folder, all modified at
// one known moment, scanned with their details pass waited for.

#include "base/database.h"
#include "tests/library/library_fixture.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm::testing {

// The C++ library of the Windows build sets a file's time in whole seconds only.
#ifdef _WIN32
inline constexpr std::chrono::milliseconds settable_fraction{0};
#else
inline constexpr std::chrono::milliseconds settable_fraction{89};
#endif

// 2021-03-04 05:06:07 UTC and a fraction, and the same in milliseconds since the Unix epoch.
inline const std::chrono::sys_time<std::chrono::milliseconds> a_moment =
    std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + std::chrono::hours{5} + std::chrono::minutes{6} +
    std::chrono::seconds{7} + settable_fraction;
inline const int64_t a_moment_ms = a_moment.time_since_epoch().count();

inline void set_modified(const std::filesystem::path& file, std::chrono::sys_time<std::chrono::milliseconds> when)
{
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

class LibraryServerTest : public ServerTest {
protected:
    // Files of `content`, all modified at a_moment.
    void make_files(const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [name, content] : files) {
            set_modified(temp.write(name, content), a_moment);
        }
    }
    void set_roots(const std::vector<std::string>& relative)
    {
        program().settings.change([&](Json& record) { record["root_paths"] = Json(roots_under(temp, relative)); });
    }
    // A forced scan, waited for along with its details pass.
    void scan()
    {
        ASSERT_EQ(get_json("/start_scan?force=true")["status"], "started");
        program().library.wait_for_scans();
    }
    std::string path_of(const std::string& relative) { return path_text(temp / relative); }
    // The rows of the database file, read apart from the program.
    int64_t rows(const char* table)
    {
        db::Database database = db::Database::open(where.cache_file);
        db::Statement count = database.prepare(std::string("SELECT count(*) FROM ") + table);
        return count.step() == db::Step::Row ? count.column_integer(0) : -1;
    }
};

}  // namespace qm::testing
