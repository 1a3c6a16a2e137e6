#pragma once
// The content types the program answers with, by file name extension. The page's
// own resources and the user's documents have lists of their own: a document is
// never served as a script, a style or a font.

#include <filesystem>
#include <string_view>

namespace qm {

inline constexpr std::string_view json_type = "application/json";
inline constexpr std::string_view text_type = "text/plain; charset=utf-8";
inline constexpr std::string_view html_type = "text/html; charset=utf-8";
inline constexpr std::string_view unknown_type = "application/octet-stream";

// A file of the page's own (templates/ and static/), whose extensions the program
// names exactly as it writes them.
std::string_view page_file_type(const std::filesystem::path& file);

// A document from the user's folders, whose extension may be written in any case.
std::string_view document_type(const std::filesystem::path& file);

}  // namespace qm
