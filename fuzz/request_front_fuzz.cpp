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

// The conversion lives inside the front, with nothing else to call it by.
#include "shell/http_front.cpp"

#include "settings/settings_store.h"
#include "shell/app.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The routes that end the process, open the folder dialog or walk whatever folder a
// request named are left out; every other route is served as the program serves it.
std::vector<qm::http::Route> fuzzed_routes()
{
    std::vector<qm::http::Route> routes;
    for (const auto& route : qm::route_table()) {
        if (route.path != "/shutdown" && route.path != "/browse_folder" && route.path != "/start_scan") {
            routes.push_back(route);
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
    std::string name = (parent / "quillmere-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        std::abort();
    }
    return name;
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

qm::App& fuzzed_app()
{
    static qm::App* app = [] {
        auto* made = new qm::App;
        const std::filesystem::path source(QM_SOURCE_DIR);
        made->locations.base_dir = source;
        made->locations.template_dir = source / "templates";
        made->locations.static_dir = source / "static";
        made->locations.data_dir = fresh_data_dir();
        made->locations.config_file = made->locations.data_dir / "config.json";
        made->locations.index_file = made->locations.data_dir / "file_index.json";
        return made;
    }();
    static const DataDirRemoval removal{app->locations.data_dir};
    return *app;
}

std::string_view take_line(std::string_view& rest)
{
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

// The library's request as its parser leaves it: the path decoded without reading '+'
// as a blank, the query kept in the target.
httplib::Request library_request(std::string_view input)
{
    httplib::Request request;
    const std::string_view line = take_line(input);
    const size_t space = line.find(' ');
    request.method = std::string(line.substr(0, space));
    request.target = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
    request.path = httplib::detail::decode_url(request.target.substr(0, request.target.find('?')), false);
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
        request.headers.emplace(std::string(header.substr(0, colon)), std::string(value));
    }
    request.body = std::string(input);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<qm::http::Route> routes = fuzzed_routes();
    qm::App& app = fuzzed_app();
    {
        // Every request starts from the same state, so that one input's effect never
        // grows into the next one's.
        std::lock_guard lock(app.shared.data_lock);
        app.shared.current_config = qm::settings::default_config();
        app.shared.cached_data = nullptr;
    }
    std::error_code ignored;
    std::filesystem::remove(app.locations.config_file, ignored);

    auto request = qm::to_request(library_request(std::string_view(reinterpret_cast<const char*>(data), size)));
    auto response = qm::dispatch(app, routes, request, qm::ServedAddress{});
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
