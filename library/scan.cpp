#include "library/scan.h"

#include "library/index_file.h"
#include "library/listing_pool.h"
#include "library/tree_order.h"
#include "platform/dir_scan.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "shell/app.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace qm::library {

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FolderEntry;

constexpr char separator = fs::path::preferred_separator;

bool is_valid_utf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

bool has_pdf_extension(std::string_view name)
{
    constexpr std::string_view extension = ".pdf";
    if (name.size() < extension.size()) {
        return false;
    }
    auto tail = name.substr(name.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::string join(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    if (path.empty() || path.back() != separator) {
        path += separator;
    }
    path += name;
    return path;
}

// The platform's separators become forward slashes. Where the separator is already
// "/", a backslash is an ordinary character of a name and stays.
std::string slash_form(std::string path)
{
    if constexpr (separator != '/') {
        std::replace(path.begin(), path.end(), separator, '/');
    }
    return path;
}

// Folders the walk goes into: real folders whose names have a text form.
bool is_walked(const FolderEntry& entry)
{
    return entry.kind == EntryKind::Folder && is_valid_utf8(entry.name);
}

unsigned listing_workers()
{
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

class Walk {
public:
    Walk(const ScanObserver& observer, CompactLibrary& library)
        : observer_(observer), library_(library), pool_(listing_workers(), is_walked)
    {
    }

    void walk_root(const std::string& root)
    {
        std::error_code error;
        if (!fs::exists(fs::path(root), error)) {
            return;
        }
        const std::string normal = normal_path(root);
        auto listing = pool_.root(normal);
        pool_.wait(*listing);
        if (listing->readable()) {  // else not a folder, or not readable: nothing from this root
            visit(*listing, normal, fs::path(normal).filename().string(), CompactLibrary::root);
        }
    }

    int64_t count() const { return count_; }

private:
    void visit(Listing& listing, const std::string& path, const std::string& folder_name, uint32_t node)
    {
        std::optional<uint32_t> place;  // made for the folder's first PDF file
        for (const FolderEntry& entry : listing.entries()) {
            if (entry.kind == EntryKind::File && has_pdf_extension(entry.name) && is_valid_utf8(entry.name)) {
                if (!place) {
                    place = library_.add_place(slash_form(join(path, {})), folder_name);
                }
                add_file(entry.name, *place, node);
            }
        }
        for (auto& subfolder : listing.subfolders()) {
            pool_.wait(*subfolder);
            // An unreadable folder is left out with everything below it.
            if (subfolder->readable()) {
                const std::string& name = subfolder->name();
                visit(*subfolder, join(path, name), name, library_.child_folder(node, name));
            }
            subfolder.reset();  // its listing is no longer needed
        }
    }

    void add_file(const std::string& name, uint32_t place, uint32_t node)
    {
        library_.add_file(node, name, place);
        ++count_;
        if (count_ % progress_step == 0 && observer_.progress) {
            observer_.progress(count_, name);
        }
    }

    const ScanObserver& observer_;
    CompactLibrary& library_;
    ListingPool pool_;
    int64_t count_ = 0;
};

}  // namespace

std::vector<std::string> configured_roots(const Json& config)
{
    std::vector<std::string> roots;
    auto it = config.find("root_paths");
    if (it == config.end() || !it->is_array()) {
        return roots;
    }
    for (const Json& root : *it) {
        if (root.is_string()) {
            roots.push_back(root.get<std::string>());
        }
    }
    return roots;
}

std::string normal_path(std::string_view root)
{
    fs::path path = fs::path(root).lexically_normal();
    std::string text = path.string();
    const std::string top = path.root_path().string();
    while (text.size() > top.size() && !text.empty() && text.back() == separator) {
        text.pop_back();
    }
    if (text.size() > 1 && text == std::string(text.size(), separator)) {
        text = top.empty() ? std::string(1, separator) : top;
    }
    return text;
}

ScanResult scan_library(const std::vector<std::string>& roots, const ScanObserver& observer)
{
    ScanResult result;
    {
        Walk walk(observer, result.library);
        for (const std::string& root : roots) {
            walk.walk_root(root);
        }
        result.total_files = walk.count();
    }
    if (observer.organizing) {
        observer.organizing();
    }
    result.library.prune_and_order(listing_workers());
    return result;
}

void scan_worker(App& app, std::vector<std::string> roots)
{
    auto& shared = app.shared;
    try {
        ScanObserver observer;
        observer.progress = [&](int64_t count, const std::string& file_name) {
            std::lock_guard lock(shared.data_lock);
            shared.scan_status.total_files = count;
            shared.scan_status.current_file = file_name;
        };
        observer.organizing = [&] {
            std::lock_guard lock(shared.data_lock);
            shared.scan_status.current_file = organizing_text;
        };
        ScanResult result = scan_library(roots, observer);
        auto published = std::make_shared<const LibraryValue>(std::move(result.library));
        std::shared_ptr<const LibraryValue> replaced;  // freed after the lock, since freeing a library takes a while
        uint64_t sequence = 0;
        {
            std::lock_guard lock(shared.data_lock);
            shared.scan_status.is_scanning = false;
            shared.scan_status.done = true;
            shared.scan_status.total_files = result.total_files;
            replaced = std::exchange(shared.cached_data, published);
            sequence = ++app.library.publications;
        }
        replaced.reset();
        write_index_file(app, *published, sequence);
        published.reset();
        // What the walk and the replaced library used is free now; without this the
        // heap would keep it, and a later scan on another thread would not reuse it.
        platform::return_free_memory();
    } catch (...) {
        // The library stays as it was, but the status must not claim a scan forever:
        // the page stops waiting and a later /start_scan can begin a new scan.
        std::lock_guard lock(shared.data_lock);
        shared.scan_status.is_scanning = false;
        shared.scan_status.done = true;
    }
}

}  // namespace qm::library
