#pragma once
// The one-time move of an earlier Quillmere's single database file, which held the
// readings beside the covers and the page texts, into the two files of this one: the
// readings stay in quillmere.db, and what can be made again goes to the cache file.

#include "base/database.h"

#include <filesystem>
#include <optional>
#include <span>

namespace qm {

// The points between the move's steps, each of which leaves the files in a state that
// the next start takes up: the move is interrupted at any of them without loss.
enum class SplitStep {
    ReadingsCopied,  // quillmere.db.moved holds the readings, whole
    LearnedMoved,    // the old file is the cache file; quillmere.db is not there
    Done,
};

struct SplitFiles {
    std::filesystem::path readings;  // quillmere.db
    std::filesystem::path cache;     // the cache file
    std::span<const db::SchemaStep> readings_steps;
    // The schema version up to which a readings file still holds the covers and texts.
    int64_t last_combined_version = 0;
};

// Moves the combined file apart when quillmere.db is one, or finishes a move an earlier
// start began. The readings are copied into a new file beside it first (written under
// a temporary name, renamed once whole), so they are never only in a file being moved;
// then the old file is renamed to the cache file (its covers and texts kept, without
// copying them; the cache file's own schema step drops its readings), and the new file
// takes quillmere.db's name. Windows copies a file renamed onto another volume (a copy
// cut short is replaced when the move is taken up again); when the old file cannot be
// moved at all (another file system on Linux, a cache folder that cannot be made), the
// covers and texts are left behind and made again by the page. Stops at `stop_after` (a test's crash). Silent but for one
// line on stderr when it fails; the files are then left to their own checks and repair,
// which keep every reading that can be read.
void split_combined_file(const SplitFiles& files, std::optional<SplitStep> stop_after = std::nullopt);

}  // namespace qm
