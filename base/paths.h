#pragma once
// The forms of path text the program shows and compares. Its paths are always
// written with forward slashes, but how a text gets there depends on where it
// comes from, so each rule has its own name.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

// Every backslash becomes a forward slash: the form of the roots the page sends and
// of the folder dialog's answer, which may be written either way on any platform.
std::string with_forward_slashes(std::string path);

// The platform's own separator becomes a forward slash: the form of paths read from
// the disk. Where the separator is already "/", a backslash is an ordinary
// character of a name and stays.
std::string separators_as_slashes(std::string path);

// The one rule between the program's UTF-8 text and a path. A path built from a
// std::string reads it in the ANSI code page on Windows; through std::u8string it
// is UTF-8 on every platform. On Linux the bytes pass through unchanged, names
// that are not UTF-8 included.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

// Whether UTF-8 text is no longer than the longest path the system takes
// (platform::path_limit(), counted in its units). A longer one names no file, so every
// route that takes a path refuses it before anything is looked up or kept. Ill-formed
// bytes count one unit each.
bool fits_a_path(std::string_view text);

}  // namespace qm
