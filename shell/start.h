#pragma once
// Where the program finds its resources and keeps its data.

#include "shell/program.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The folder that holds templates/ and static/: beside the executable when they are
// there (a build folder), else the installed share/quillmere beside its bin/.
// Bounds the number of heaps the program's threads allocate from, so that memory
// freed after a load can go back to the system. Called first, before any thread.
void bound_heaps();

std::filesystem::path resource_folder(const std::filesystem::path& base_dir);

// The data folder: `data_root` joined with "Quillmere_Data", created with its parents
// when nothing is there. When it cannot be created, or another process made it
// first, or there is no data root at all, the base folder serves instead.
std::filesystem::path resolve_data_dir(const std::optional<std::filesystem::path>& data_root,
                                       const std::filesystem::path& base_dir);

// The root under which the data folder lives: APPDATA when it is set and not empty,
// else the platform's per-user data folder.
[[nodiscard]] std::optional<std::filesystem::path> data_root_from_environment();

// The root under which the cache folder lives: LOCALAPPDATA when it is set and not
// empty, else the platform's per-user cache folder.
[[nodiscard]] std::optional<std::filesystem::path> cache_root_from_environment();

// The cache folder: `cache_root` joined with the platform's name for it, not made
// here (its file makes it at its first write); the data folder when there is no root.
std::filesystem::path resolve_cache_dir(const std::optional<std::filesystem::path>& cache_root,
                                        const std::filesystem::path& data_dir);

// The program's locations. Before anything is written into the data folder, what the
// program's own replacements of its two files left there when a run ended during one
// is removed (remove_leftover_writes).
Locations resolve_locations(const std::filesystem::path& base_dir);

// Removes the temporary files that replacements of the settings file and the index file
// left in the data folder when a run ended during one, and nothing else; silent.
void remove_leftover_writes(const Locations& locations);

}  // namespace qm
