#include "shell/start.h"

#include "base/paths.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace qm {

namespace {

// Two heaps: the main thread's and one shared by every other thread. Each further
// heap keeps freed memory that trimming cannot reach (the free space at its top),
// and the threads' small blocks come from caches of their own anyway.
constexpr int heap_arenas = 2;

}  // namespace

void bound_heaps()
{
    platform::bound_heap_arenas(heap_arenas);
}

std::filesystem::path resource_folder(const std::filesystem::path& base_dir)
{
    std::error_code error;
    if (std::filesystem::is_directory(base_dir / "templates", error)) {
        return base_dir;
    }
    auto installed = base_dir.parent_path() / "share" / "quillmere";
    if (std::filesystem::is_directory(installed / "templates", error)) {
        return installed;
    }
    return base_dir;
}

std::filesystem::path resolve_data_dir(const std::optional<std::filesystem::path>& data_root,
                                       const std::filesystem::path& base_dir)
{
    if (!data_root) {
        return base_dir;
    }
    auto data_dir = *data_root / "Quillmere_Data";
    std::error_code error;
    if (std::filesystem::exists(data_dir, error)) {
        return data_dir;  // used as it is, even when it is not a folder
    }
    // create_directories says false when the folder appeared meanwhile; that
    // counts as a failed creation.
    if (!std::filesystem::create_directories(data_dir, error) || error) {
        return base_dir;
    }
    return data_dir;
}

std::optional<std::filesystem::path> data_root_from_environment()
{
    if (auto appdata = platform::environment_variable("APPDATA"); appdata && !appdata->empty()) {
        return path_from_utf8(*appdata);
    }
    return platform::default_data_root();
}

std::optional<std::filesystem::path> cache_root_from_environment()
{
    if (auto local = platform::environment_variable("LOCALAPPDATA"); local && !local->empty()) {
        return path_from_utf8(*local);
    }
    return platform::default_cache_root();
}

std::filesystem::path resolve_cache_dir(const std::optional<std::filesystem::path>& cache_root,
                                        const std::filesystem::path& data_dir)
{
    return cache_root ? *cache_root / platform::cache_folder_name() : data_dir;
}

Locations resolve_locations(const std::filesystem::path& base_dir)
{
    Locations locations;
    locations.base_dir = base_dir;
    locations.data_dir = resolve_data_dir(data_root_from_environment(), base_dir);
    locations.config_file = locations.data_dir / "config.json";
    locations.index_file = locations.data_dir / "file_index.json";
    locations.database_file = locations.data_dir / "quillmere.db";
    locations.cache_dir = resolve_cache_dir(cache_root_from_environment(), locations.data_dir);
    locations.cache_file = locations.cache_dir / "cache.db";
    const auto resources = resource_folder(base_dir);
    locations.template_dir = resources / "templates";
    locations.static_dir = resources / "static";
    remove_leftover_writes(locations);
    return locations;
}

void remove_leftover_writes(const Locations& locations)
{
    for (const auto& file : {locations.config_file, locations.index_file}) {
        try {
            platform::remove_leftover_replacements(file);
        } catch (const platform::SystemError&) {
            // The folder cannot be listed: nothing there to remove, or nothing to be done.
        }
    }
}

}  // namespace qm
