#pragma once
// The library in the packed form that the page reads without a JSON parse: the tree's
// nodes in preorder, the places and the flat list as arrays of 32-bit integers, and the
// texts as UTF-8, each ended by a NUL byte (which no file name holds). All integers are
// little-endian:
//
//   header   8 × u32: "QMPL", version 1, nodes, places, flat entries, texts,
//            the ASCII run's bytes, the other run's bytes
//   depth    i32 per node: -1 for the root, then each node's depth below it
//   place    i32 per node: a file's place, -1 for a folder
//   places   i32 per place: the text of its prefix; then i32 per place: the text of its
//            folder name
//   flat     i32 per entry: the text of its name; then i32 per entry: its place
//   runs     u8 per text: 0 when the ASCII run holds it, 1 when the other run does
//   ASCII    the texts that are ASCII only, in order
//   other    the other texts, in order
//
// The texts, in order, are the nodes' names in preorder (the root's is "root"), then the
// others: a place's prefix and folder name are each given once, the folder name as the
// name of a folder of that name where there is one; a flat entry's name is that of the
// tree's file of the same index when the two are equal (always, after a scan). A file's
// path is its place's prefix followed by its name; a flat entry's folder is its place's
// folder name. The texts are those of the JSON answer: a byte that is not part of valid
// UTF-8 is U+FFFD in both. They come in two runs because a browser keeps a text decoded
// from ASCII alone in half the room, and its searches run through it quicker.

#include "library/compact_library.h"

#include <optional>
#include <string>

namespace qm::library {

inline constexpr char packed_library_type[] = "application/x-quillmere-library";

// The packed form of `library`, or nullopt when one of its texts holds a NUL byte.
std::optional<std::string> packed_library(const CompactLibrary& library);

}  // namespace qm::library
