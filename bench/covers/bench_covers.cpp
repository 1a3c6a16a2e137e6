// The details pass against the scan on the same warm tree, and what the covers cost in
// the database file.
//
// Usage: bench_covers ROOT [REPEAT] [COVERED]
// ROOT is a tree as bench/library/make_library.py makes it. Prints the best of REPEAT
// scans (scan_library, as a scan's thread runs it) and of REPEAT details passes of the
// scan's library (on as many threads as the program uses), then saves a cover of about 6 KiB for
// COVERED files (default: every file) and prints the database file's bytes per file and
// the time of one "/file_details" with all of them known.

#include "base/database.h"
#include "base/paths.h"
#include "library/cover_routes.h"
#include "library/cover_store.h"
#include "library/file_details.h"
#include "library/scan.h"
#include "shell/dispatcher.h"
#include "shell/program.h"
#include "shell/routes.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// About 6 KiB that do not compress, as a JPEG's do not.
std::string cover_bytes(std::mt19937& random)
{
    std::string bytes = "\xFF\xD8\xFF\xE0";
    const size_t size = 5 * 1024 + random() % 2048;
    while (bytes.size() < size) {
        bytes += static_cast<char>(random());
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: bench_covers ROOT [REPEAT] [COVERED]\n", stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    using namespace qm;
    const std::vector<std::string> roots{separators_as_slashes(utf8_of(fs::absolute(argv[1])))};
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
    const unsigned threads = library::listing_workers();

    double best_scan = 1e300;
    double best_details = 1e300;
    std::shared_ptr<const library::PublishedLibrary> published;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        library::ScanResult scanned = library::scan_library(roots, {});
        best_scan = std::min(best_scan, ms_since(start));
        published = std::make_shared<const library::PublishedLibrary>(std::move(scanned.library));
    }
    library::LibraryDetails details = library::LibraryDetails::gather(published, "", threads);
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        details = library::LibraryDetails::gather(published, "", threads);
        best_details = std::min(best_details, ms_since(start));
    }
    std::printf("%zu files: scan %.1f ms, details pass %.1f ms (%.2f x the scan; best of %d)\n", details.size(),
                best_scan, best_details, best_details / best_scan, repeat);

    const size_t covered = argc > 3 ? std::min<size_t>(std::strtoull(argv[3], nullptr, 10), details.size())
                                    : details.size();
    const fs::path data = fs::temp_directory_path() / ("quillmere-bench-covers-" + std::to_string(::getpid()));
    fs::create_directories(data);
    {
        const Locations where{.base_dir = data,
                              .template_dir = fs::path(QM_SOURCE_DIR) / "templates",
                              .static_dir = fs::path(QM_SOURCE_DIR) / "static",
                              .data_dir = data,
                              .config_file = data / "config.json",
                              .index_file = data / "file_index.json",
                              .database_file = data / "quillmere.db",
                              .cache_dir = data,
                              .cache_file = data / "cache.db"};
        Program program(where);
        std::mt19937 random(7);
        uint64_t image_bytes = 0;
        const auto start = Clock::now();
        for (size_t i = 0; i < covered; ++i) {
            library::LearnedFile file{details.path(i), details[i], 100 + static_cast<int64_t>(i % 700),
                                      "The title of book " + std::to_string(i), "Some Author", cover_bytes(random)};
            image_bytes += file.cover->size();
            program.covers.save(file);
        }
        const double save_ms = ms_since(start);
        {
            db::Database database = db::Database::open(where.cache_file);
            database.run("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        const auto file_bytes = fs::file_size(where.cache_file);
        std::printf("%zu covers of %.0f bytes on average: database %.1f MiB, %.0f bytes a file (%.2f x the image); "
                    "saves %.3f ms each\n",
                    covered, static_cast<double>(image_bytes) / covered, file_bytes / 1048576.0,
                    static_cast<double>(file_bytes) / covered, static_cast<double>(file_bytes) / image_bytes,
                    save_ms / covered);

        // "/file_details" of the real library, every covered file known.
        program.library.publish(library::PublishedLibrary(Json(nullptr)));
        program.library.wait_for_scans();
        const std::vector<http::Route> routes = route_table(program);
        program.settings.change([&](Json& record) { record["root_paths"] = Json(roots); });
        program.library.start_scan(library::ScanStart::Forced, [&] { return roots; });
        program.library.wait_for_scans();
        double best_answer = 1e300;
        size_t answer_bytes = 0;
        for (int i = 0; i < repeat; ++i) {
            http::Request request;
            request.method = "GET";
            request.path = "/file_details";
            request.headers = {{"Host", "127.0.0.1:5000"}};
            const auto begin = Clock::now();
            const http::Response answer = dispatch(routes, request, ServedAddress{});
            best_answer = std::min(best_answer, ms_since(begin));
            answer_bytes = answer.body.size();
        }
        std::printf("/file_details: %.1f ms, %.1f MiB (best of %d)\n", best_answer, answer_bytes / 1048576.0, repeat);
    }
    fs::remove_all(data);
    return 0;
}
