#pragma once
// JSON texts of the shapes that strain a reader: deep nesting and many members.

#include <cstddef>
#include <initializer_list>
#include <string>

namespace qm::testing {

inline std::string nested_arrays(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` objects, each the only member "a" of the one around it.
inline std::string nested_objects(size_t depth)
{
    std::string text;
    for (size_t k = 0; k < depth; ++k) {
        text += R"({"a": )";
    }
    return text + "1" + std::string(depth, '}');
}

// The members "k0": 0, "k1": 1 ... of an object, without its braces, and then the
// members named by `again` once more, each with the value "again".
inline std::string wide_members(size_t count, std::initializer_list<size_t> again = {})
{
    std::string text;
    for (size_t k = 0; k < count; ++k) {
        text += (k == 0 ? "\"k" : ", \"k") + std::to_string(k) + "\": " + std::to_string(k);
    }
    for (size_t k : again) {
        text += ", \"k" + std::to_string(k) + R"(": "again")";
    }
    return text;
}

inline std::string wide_object(size_t count, std::initializer_list<size_t> again = {})
{
    return "{" + wide_members(count, again) + "}";
}

}  // namespace qm::testing
