#pragma once
// Pruning and ordering of the library's folder tree.

#include "shell/json_text.h"

#include <string>
#include <string_view>

namespace qm::library {

// The Unicode default full lower-case form of `text` (one character may become two,
// a final capital sigma becomes the final sigma), in UTF-8, so that comparing the
// results byte by byte compares them code point by code point.
std::string lower_case_key(std::string_view text);

// Removes, below `node`, every folder with no file anywhere beneath it and puts the
// children of every remaining folder in display order: folders first, then files,
// each group by lower_case_key of the name, stably. Returns whether the node stays
// in its parent: a file always, a folder when it keeps at least one child.
bool prune_empty_folders(Json& node);

// The same as prune_empty_folders, with the subtrees of `node`'s children pruned on
// up to `threads` threads at once; the result is identical.
bool prune_empty_folders_in_parallel(Json& node, unsigned threads);

}  // namespace qm::library
