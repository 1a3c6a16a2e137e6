/*
 * Turns the counts of left-out names into one line of text, or nothing when both are zero.
 */
#include "library/scan_notes.h"


namespace qm::library {

namespace {

std::string counted(int64_t count, const char* one, const char* many)
{
    // Only 1 takes the singular: "1 folder", but "0 folders".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::optional<std::string> skipped_names_line(const SkippedNames& skipped)
{
    if (skipped.files == 0 && skipped.folders == 0) {
        return std::nullopt;
    }
    return "quillmere: the scan left out " + counted(skipped.files, "PDF file", "PDF files") + " and " +
           counted(skipped.folders, "folder", "folders") +
           " (with everything below them) whose names are not valid UTF-8\n";
}

}  // namespace qm::library
