#include "library/scan.h"

#include "library/index_file.h"
#include "library/listing_pool.h"
#include "library/tree_order.h"
#include "platform/dir_scan.h"
#include "platform/platform.h"
#include "shell/app.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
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

Json object_with_capacity(size_t members)
{
    Json node = Json::object();
    node.get_ref<Json::object_t&>().reserve(members);
    return node;
}

// The members of an object, to which members are appended without looking keys up.
Json::object_t::Container& members_of(Json& object)
{
    return object.get_ref<Json::object_t&>();
}

Json folder_node(const std::string& name)
{
    Json node = object_with_capacity(3);
    node["name"] = name;
    node["type"] = "folder";
    node["children"] = Json::array();
    return node;
}

Json root_node()
{
    Json node = object_with_capacity(4);
    node["name"] = "root";
    node["type"] = "folder";
    node["path"] = "";
    node["children"] = Json::array();
    return node;
}

Json::array_t& children_of(Json& node)
{
    return node["children"].get_ref<Json::array_t&>();
}

// The first folder child named exactly `name`, or a new one appended after the others.
Json& child_folder(Json& parent, const std::string& name)
{
    auto& children = children_of(parent);
    for (Json& child : children) {
        const Json& type = child["type"];
        if (type.get_ref<const std::string&>() == "folder" && child["name"].get_ref<const std::string&>() == name) {
            return child;
        }
    }
    children.push_back(folder_node(name));
    return children.back();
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
    explicit Walk(const ScanObserver& observer) : observer_(observer), pool_(listing_workers(), is_walked) {}

    void walk_root(const std::string& root, Json& root_of_tree)
    {
        std::error_code error;
        if (!fs::exists(fs::path(root), error)) {
            return;
        }
        const std::string normal = normal_path(root);
        auto listing = pool_.root(normal);
        pool_.wait(*listing);
        if (listing->readable()) {  // else not a folder, or not readable: nothing from this root
            visit(*listing, normal, fs::path(normal).filename().string(), root_of_tree);
        }
    }

    // The flat list, built from the files found, in walk order. It may run while the
    // tree is being ordered: the texts it reads are never changed or moved meanwhile.
    Json::array_t flat_list() const
    {
        Json::array_t flat;
        flat.reserve(files_.size());
        for (const FoundFile& file : files_) {
            Json entry = object_with_capacity(3);
            members_of(entry).emplace_back("n", *file.name);
            members_of(entry).emplace_back("p", *file.path);
            members_of(entry).emplace_back("f", *file.folder_name);
            flat.push_back(std::move(entry));
        }
        return flat;
    }

    int64_t count() const { return count_; }

private:
    // A file of the flat list: texts held by its file node, which keep their place
    // when the node itself is moved, and by folder_names_.
    struct FoundFile {
        const std::string* name;
        const std::string* path;
        const std::string* folder_name;
    };

    void visit(Listing& listing, const std::string& path, const std::string& folder_name, Json& node)
    {
        const std::string* stored_folder_name = nullptr;
        for (const FolderEntry& entry : listing.entries()) {
            if (entry.kind == EntryKind::File && has_pdf_extension(entry.name) && is_valid_utf8(entry.name)) {
                if (stored_folder_name == nullptr) {
                    stored_folder_name = &folder_names_.emplace_back(folder_name);
                }
                add_file(entry.name, slash_form(join(path, entry.name)), stored_folder_name, node);
            }
        }
        for (auto& subfolder : listing.subfolders()) {
            pool_.wait(*subfolder);
            // An unreadable folder is left out with everything below it.
            if (subfolder->readable()) {
                const std::string& name = subfolder->name();
                visit(*subfolder, join(path, name), name, child_folder(node, name));
            }
            subfolder.reset();  // its listing is no longer needed
        }
    }

    void add_file(const std::string& name, std::string full_path, const std::string* folder_name, Json& node)
    {
        Json file = object_with_capacity(3);
        auto& members = members_of(file);
        members.emplace_back("name", name);
        members.emplace_back("type", "file");
        members.emplace_back("path", std::move(full_path));
        files_.push_back({&members[0].second.get_ref<const std::string&>(),
                          &members[2].second.get_ref<const std::string&>(), folder_name});
        children_of(node).push_back(std::move(file));
        ++count_;
        if (count_ % progress_step == 0 && observer_.progress) {
            observer_.progress(count_, name);
        }
    }

    const ScanObserver& observer_;
    ListingPool pool_;
    std::vector<FoundFile> files_;
    std::deque<std::string> folder_names_;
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
    Json tree = root_node();
    Walk walk(observer);
    for (const std::string& root : roots) {
        walk.walk_root(root, tree);
    }
    if (observer.organizing) {
        observer.organizing();
    }
    auto flat = std::async(std::launch::async, [&walk] { return walk.flat_list(); });
    prune_empty_folders_in_parallel(tree, listing_workers());

    ScanResult result;
    result.total_files = walk.count();
    result.library = object_with_capacity(2);
    result.library["tree"] = std::move(tree);
    result.library["flat"] = Json(flat.get());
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
        auto published = std::make_shared<const Json>(std::move(result.library));
        std::shared_ptr<const Json> replaced;  // freed after the lock, since freeing a library takes a while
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
    } catch (...) {
        // The library stays as it was, but the status must not claim a scan forever:
        // the page stops waiting and a later /start_scan can begin a new scan.
        std::lock_guard lock(shared.data_lock);
        shared.scan_status.is_scanning = false;
        shared.scan_status.done = true;
    }
}

}  // namespace qm::library
