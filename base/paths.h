#pragma once
// The forms of path text the program shows and compares. Its paths are always
// written with forward slashes, but how a text gets there depends on where it
// comes from, so each rule has its own name.

#include <string>

namespace qm {

// Every backslash becomes a forward slash: the form of the roots the page sends and
// of the folder dialog's answer, which may be written either way on any platform.
std::string with_forward_slashes(std::string path);

// The platform's own separator becomes a forward slash: the form of paths read from
// the disk. Where the separator is already "/", a backslash is an ordinary
// character of a name and stays.
std::string separators_as_slashes(std::string path);

}  // namespace qm
