#pragma once
// Short texts for library values, so that a test states a whole tree or flat list in
// one line and a failure shows what differs, and the value of a library to take them from.

#include "base/json_text.h"

#include <stdexcept>
#include <string>

namespace qm::testing {

// A tree node's children: a file by its name, a folder as Name[children], separated
// by spaces. {"children": [Sub{b.PDF}, a.pdf]} reads "Sub[b.PDF] a.pdf".
inline std::string tree_text(const Json& node)
{
    std::string text;
    for (const Json& child : node.at("children")) {
        if (!text.empty()) {
            text += ' ';
        }
        text += child.at("name").get<std::string>();
        if (child.at("type") == "folder") {
            text += '[' + tree_text(child) + ']';
        }
    }
    return text;
}

// The flat list as "f:n" pairs separated by spaces.
inline std::string flat_text(const Json& flat)
{
    std::string text;
    for (const Json& entry : flat) {
        if (!text.empty()) {
            text += ' ';
        }
        text += entry.at("f").get<std::string>() + ':' + entry.at("n").get<std::string>();
    }
    return text;
}

// The value whose text `library` (a compact or a published library) writes in the file
// form, read back by the JSON parser.
template <class Library>
Json library_value(const Library& library)
{
    std::string text;
    library.write_text(text, JsonStyle::File);
    auto value = parse_json_document(text);
    if (!value) {
        throw std::runtime_error("the library's text is no JSON document");
    }
    return std::move(*value);
}

}  // namespace qm::testing
