// The server's own cost of the reading routes: requests go through the dispatcher
// (its checks, the body's parse, the handler, the answer's text) in this process, with
// no socket, against a real database file in a fresh data folder.
//
// Usage: bench_reading [SAVES] [HISTORY_FILES]
// Prints the median and the 99th percentile of one /save_positions of a batch of 3
// (the files a reader has open), then, with HISTORY_FILES read, of a first page of
// /get_history, of each page of 1,000 through the whole history, and of a save that adds
// a file (which trims the history).

#include "reading/reading_routes.h"
#include "shell/dispatcher.h"
#include "shell/program.h"
#include "shell/routes.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median_ms;
    double p99_ms;
};

Figures figures_of(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double share) { return samples[static_cast<size_t>(share * (samples.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

qm::http::Request request(std::string method, std::string path, std::string body = {})
{
    qm::http::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = {{"Host", "127.0.0.1:5000"}, {"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

// A batch of `count` entries under `folder`, as the page sends it.
std::string batch_body(const std::string& folder, int first, int count, int page)
{
    std::string body = R"({"positions":[)";
    for (int i = 0; i < count; ++i) {
        body += i == 0 ? "" : ",";
        body += R"({"path":")" + folder + "/Book number " + std::to_string(first + i) + R"(.pdf","page":)" +
                std::to_string(page) + R"(,"pages":412,"zoom":"page-width","top":0.4375,"rotation":0})";
    }
    return body + "]}";
}

double run_ms(std::span<const qm::http::Route> routes, qm::http::Request r)
{
    const auto start = Clock::now();
    const qm::http::Response answer = qm::dispatch(routes, r, qm::ServedAddress{});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (answer.status != 200) {
        std::fprintf(stderr, "%s %s answered %d\n", r.method.c_str(), r.path.c_str(), answer.status);
        std::exit(1);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    const int saves = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int history_files = argc > 2 ? std::atoi(argv[2]) : 10000;
    namespace fs = std::filesystem;
    const fs::path data = fs::temp_directory_path() / ("quillmere-bench-reading-" + std::to_string(::getpid()));
    fs::create_directories(data);
    qm::Locations where;
    where.base_dir = data;
    where.template_dir = fs::path(QM_SOURCE_DIR) / "templates";
    where.static_dir = fs::path(QM_SOURCE_DIR) / "static";
    where.data_dir = data;
    where.config_file = data / "config.json";
    where.index_file = data / "file_index.json";
    where.database_file = data / "quillmere.db";
    where.cache_dir = data;
    where.cache_file = data / "cache.db";
    {
        qm::Program program(where);
        const std::vector<qm::http::Route> routes = qm::route_table(program);
        const std::string folder = "/home/reader/Library/ספרים/Physics";

        std::vector<double> save_ms;
        for (int i = 0; i < saves; ++i) {
            save_ms.push_back(run_ms(routes, request("POST", "/save_positions", batch_body(folder, 0, 3, 1 + i % 412))));
        }
        const Figures save = figures_of(save_ms);
        std::printf("/save_positions, 3 entries: median %.3f ms, p99 %.3f ms (%d saves)\n", save.median_ms,
                    save.p99_ms, saves);

        for (int first = 0; first < history_files; first += static_cast<int>(qm::reading::max_batch)) {
            const int count = std::min(static_cast<int>(qm::reading::max_batch), history_files - first);
            run_ms(routes, request("POST", "/save_positions", batch_body(folder, first, count, 7)));
        }
        const auto timed = [&](const char* what, int count, const auto& make) {
            std::vector<double> samples;
            for (int i = 0; i < count; ++i) {
                samples.push_back(run_ms(routes, make(i)));
            }
            const Figures f = figures_of(samples);
            std::printf("%s, %d files: median %.3f ms, p99 %.3f ms (%d requests)\n", what, history_files, f.median_ms,
                        f.p99_ms, count);
        };
        timed("/get_history, first page", 50, [](int) { return request("GET", "/get_history"); });
        // The whole history in pages of 1,000, each page after the one before.
        std::vector<double> page_ms;
        for (std::string next;;) {
            qm::http::Request page = request("GET", "/get_history");
            page.params = {{"limit", "1000"}};
            if (!next.empty()) {
                page.params.emplace_back("before", next);
            }
            const auto start = Clock::now();
            const qm::http::Response answer = qm::dispatch(routes, page, qm::ServedAddress{});
            page_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            const qm::Json read = qm::Json::parse(answer.body);
            if (!read["more"].get<bool>()) {
                break;
            }
            next = std::to_string(read["next"].get<int64_t>());
        }
        const Figures pages = figures_of(page_ms);
        std::printf("/get_history, pages of 1,000, %d files: median %.3f ms, p99 %.3f ms (%zu pages)\n", history_files,
                    pages.median_ms, pages.p99_ms, page_ms.size());
        timed("/save_positions adding a file", 200, [&](int i) {
            return request("POST", "/save_positions", batch_body(folder + "/new", i, 1, 1));
        });
    }
    fs::remove_all(data);
    return 0;
}
