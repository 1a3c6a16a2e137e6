#pragma once
// The JSON shape of a library, the one place that names its members and their order:
//
//   library  {"tree": the root, "flat": [entry, ...]}
//   root     {"name": "root", "type": "folder", "path": "", "children": [node, ...]}
//   folder   {"name", "type": "folder", "children": [node, ...]}
//   file     {"name", "type": "file", "path"}
//   entry    {"n": name, "p": path, "f": folder name}
//
// The file form gives the members in this order and the answer form sorts them by key,
// as json_text does for the same value. The text writer and the reader both work from
// the layouts made here.

#include "base/json_text.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm::library::shape {

// What a member's value is.
enum class Slot {
    Fixed,     // a text that is the same in every library
    Name,      // the node's or entry's name
    Path,      // its place's prefix followed by its name
    Folder,    // the entry's place's folder name
    Children,  // a folder's nodes, an array
    Tree,      // the root
    Flat,      // the entries, an array
};

// Whether the slot's value is a JSON string.
constexpr bool is_text(Slot slot) { return slot == Slot::Name || slot == Slot::Path || slot == Slot::Folder; }

enum class Object { Library, Root, Folder, File, Entry };

// One step of the text between two varying values, as the reader checks it when the text
// is not byte for byte the form's own: white space may come before any step but Close.
struct Token {
    enum class Kind {
        Mark,    // one of { } [ ] , :
        String,  // a whole string of exactly `text`, a key or a fixed value
        Open,    // the quote that opens a varying string
        Close,   // the quote that ends it, right after its content
    };
    Kind kind;
    char mark = 0;
    std::string_view text = {};
};

// The fixed text around an object's varying values in one style:
// gaps[0], the value of slots[0], gaps[1], ..., gaps[slots.size()]. A text slot's quotes
// and an array slot's brackets belong to the gaps around it.
struct Layout {
    struct Gap {
        std::string text;
        std::vector<Token> tokens;
    };
    std::vector<Gap> gaps;
    std::vector<Slot> slots;
};

const Layout& layout(Object object, JsonStyle style);

// What separates the elements of an array in `style`.
const Layout::Gap& element_separator(JsonStyle style);

}  // namespace qm::library::shape
