// Fuzzes the request front without sockets: each input is one request, written
//
//     METHOD TARGET\n
//     Name: value\n        (any number of header lines)
//     \n
//     body
//
// which is turned into the HTTP library's request as its parser makes it, then into
// the program's own request by the front's conversion, and dispatched through the
// route table to the real handlers. Whatever the request, an answer comes back.

#include "base/escapes.h"
#include "shell/dispatcher.h"
#include "shell/program.h"
#include "shell/request_reading.h"
#include "shell/routes.h"

#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The routes that end the process, open the folder dialog or walk whatever folder a
// request named are left out; every other route is served as the program serves it.
std::vector<qm::http::Route> fuzzed_routes(qm::Program& program)
{
    std::vector<qm::http::Route> routes;
    for (auto& route : qm::route_table(program)) {
        if (route.path != "/shutdown" && route.path != "/browse_folder" && route.path != "/start_scan") {
            routes.push_back(std::move(route));
        }
    }
    return routes;
}

// A data folder of the fuzzer's own, in memory where the system has a place for it,
// since every settings change is saved with a flush to the disk.
std::filesystem::path fresh_data_dir()
{
    std::filesystem::path parent = "/dev/shm";
    if (!std::filesystem::is_directory(parent)) {
        parent = std::filesystem::temp_directory_path();
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto folder = parent / ("quillmere-fuzz-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder)) {
            return folder;
        }
    }
    std::abort();
}

// Removes the data folder when the fuzzer ends; a crash leaves it for a look.
struct DataDirRemoval {
    std::filesystem::path folder;
    ~DataDirRemoval()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const qm::Locations& fuzzed_locations()
{
    static const qm::Locations locations = [] {
        const std::filesystem::path source(QM_SOURCE_DIR);
        qm::Locations made;
        made.base_dir = source;
        made.template_dir = source / "templates";
        made.static_dir = source / "static";
        made.data_dir = fresh_data_dir();
        made.config_file = made.data_dir / "config.json";
        made.index_file = made.data_dir / "file_index.json";
        return made;
    }();
    static const DataDirRemoval removal{locations.data_dir};
    return locations;
}

std::string_view take_line(std::string_view& rest)
{
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

// The library's request as its parser leaves it from the head in `input`: the path
// and the header values decoded without reading '+' as a blank, the query kept in the
// target. What follows the head is left in `input`: the body.
httplib::Request library_request(std::string_view& input)
{
    httplib::Request request;
    const std::string_view line = take_line(input);
    const size_t space = line.find(' ');
    request.method = std::string(line.substr(0, space));
    request.target = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
    request.path = qm::percent_decoded(request.target.substr(0, request.target.find('?')), qm::Plus::Itself);
    while (!input.empty()) {
        const std::string_view header = take_line(input);
        if (header.empty()) {
            break;
        }
        const size_t colon = header.find(':');
        std::string_view value = colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        request.headers.emplace(std::string(header.substr(0, colon)), qm::percent_decoded(value, qm::Plus::Itself));
    }
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every request meets a program of its own, with no settings file yet, so that one
    // input's effect never grows into the next one's.
    const qm::Locations& locations = fuzzed_locations();
    std::error_code ignored;
    std::filesystem::remove(locations.config_file, ignored);
    qm::Program program(locations);
    const std::vector<qm::http::Route> routes = fuzzed_routes(program);

    std::string_view input(reinterpret_cast<const char*>(data), size);
    const httplib::Request parsed = library_request(input);
    auto request = qm::to_request(parsed, std::string(input));
    auto response = qm::dispatch(routes, request, qm::ServedAddress{});
    if (response.status < 100 || response.status > 599) {
        std::abort();
    }
    // A streamed answer is produced too, up to a bound.
    if (response.stream) {
        uint64_t taken = 0;
        const uint64_t length = std::min<uint64_t>(response.stream->length, uint64_t{1} << 20);
        response.stream->produce(0, length, [&](const char*, size_t piece) {
            taken += piece;
            return true;
        });
    }
    return 0;
}
