/*
 * Checks how a PublishedLibrary treats the JSON value it is built from: whether it takes the
 * compact form, and that the choice never shows in what it writes. Most values are parsed from
 * index file text, and two of those texts are written by a CompactLibrary, so the writer and the
 * recogniser of the shape are tested against each other. The last test builds its values directly
 * and also asks for the packed form, which a compact library may lack.
 */
#include "library/compact_library.h"
#include "library/published_library.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::library {
namespace {

std::string text_of(const PublishedLibrary& library, JsonStyle style)
{
    std::string text;
    library.write_text(text, style);
    return text;
}

// Whether or not a value becomes a compact library, its two text forms and the
// answer's length stay exactly those of the value.
void expect_texts_of(const PublishedLibrary& library, const Json& value)
{
    for (JsonStyle style : {JsonStyle::Answer, JsonStyle::File}) {
        EXPECT_EQ(text_of(library, style), json_text(value, style));
    }
    // The length is counted in bytes of UTF-8 and belongs to the answer form, not the file form.
    EXPECT_EQ(library.answer_length(), json_text(value, JsonStyle::Answer).size());
}

struct ValueCase : testing::Named {
    std::string file_text;  // the index file's text, which gives the value
    bool compact;
};

class PublishedValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PublishedValues, BecomeCompactOnlyInTheScansOwnShape)
{
    const ValueCase& c = GetParam();
    const auto value = parse_json_document(c.file_text);
    ASSERT_TRUE(value.has_value());
    const PublishedLibrary library(*value);
    EXPECT_EQ(library.is_compact(), c.compact);
    expect_texts_of(library, *value);
}

// The file form that a scan's library writes.
std::string file_form(bool pruned)
{
    // The names hold quotes, a backslash, a tab, a newline, a control byte and a character of four
    // UTF-8 bytes, so escaping has to survive the way from writer to parser and back. Unless
    // pruned, the tree also keeps a folder without children.
    CompactLibrary library;
    const uint32_t omega = library.child_folder(CompactLibrary::root, "Ωmega \"q\"");
    const uint32_t in_omega = library.add_place("/lib/Ωmega \"q\"/", "Ωmega \"q\"");
    library.add_file(omega, "ספר \\ back.pdf", in_omega);
    library.add_file(omega, "tab\there.pdf", in_omega);
    library.add_file(CompactLibrary::root, "\xF0\x9D\x84\x9E clef\x01\n.pdf", library.add_place("/lib/", "lib"));
    library.child_folder(omega, "empty");
    if (pruned) {
        library.prune_and_order(2);
    }
    std::string text;
    library.write_text(text, JsonStyle::File);
    return text;
}

// Stops inside the root's open list of children: a case adds the children, if it has any, and then
// the closing brackets.
const char* const empty_root = R"("tree": {"name": "root", "type": "folder", "path": "", "children": [)";

// Member order, names, types and the absence of further members all count towards the shape.
// Agreement between the two lists does not: in the sibling case y.pdf stands only in the flat
// list, and the value is still compact. Its path is the bare name, so the part before a name may
// be empty.
INSTANTIATE_TEST_SUITE_P(
    Library, PublishedValues,
    ::testing::Values(
        ValueCase{{"scan_library"}, file_form(false), true},
        ValueCase{{"scan_library_ordered"}, file_form(true), true},
        ValueCase{{"no_files"}, "{" + std::string(empty_root) + R"(]}, "flat": []})", true},
        ValueCase{{"sibling_folders_of_one_name_stay_apart"},
                  "{" + std::string(empty_root) +
                      R"({"name": "A", "type": "folder", "children": [{"name": "x.pdf", "type": "file", "path": "/1/A/x.pdf"}]},
                        {"name": "A", "type": "folder", "children": [{"name": "x.pdf", "type": "file", "path": "/2/A/x.pdf"}]}]},
                      "flat": [{"n": "x.pdf", "p": "/2/A/x.pdf", "f": "A"}, {"n": "y.pdf", "p": "y.pdf", "f": ""}]})",
                  true},
        ValueCase{{"flat_before_tree"}, R"({"flat": [], )" + std::string(empty_root) + "]}}", false},
        ValueCase{{"extra_member"}, "{" + std::string(empty_root) + R"(]}, "flat": [], "x": 1})", false},
        ValueCase{{"root_named_otherwise"},
                  R"({"tree": {"name": "top", "type": "folder", "path": "", "children": []}, "flat": []})", false},
        ValueCase{{"path_not_ending_with_the_name"},
                  "{" + std::string(empty_root) + R"({"name": "x.pdf", "type": "file", "path": "/a/y.pdf"}]}, "flat": []})",
                  false},
        ValueCase{{"folder_shaped_file"},
                  "{" + std::string(empty_root) + R"({"name": "x.pdf", "type": "file", "children": []}]}, "flat": []})",
                  false},
        ValueCase{{"number_as_name"},
                  "{" + std::string(empty_root) + R"(]}, "flat": [{"n": 1, "p": "/a/1", "f": "a"}]})", false},
        ValueCase{{"flat_entry_with_a_fourth_member"},
                  "{" + std::string(empty_root) + R"(]}, "flat": [{"n": "x", "p": "/x", "f": "", "t": 1}]})", false},
        ValueCase{{"empty_object"}, "{}", false}, ValueCase{{"text"}, R"("library")", false}),
    testing::case_name);

// A value made in memory may hold what no parsed text does: bytes that are not UTF-8,
// which both forms write as U+FFFD, and a NUL, which leaves the library no packed form.
TEST(PublishedValues, ValuesMadeInMemoryKeepTheirTexts)
{
    // The name also ends both paths, as the compact shape requires, so only its bytes can make a
    // difference.
    const auto library_of = [](const std::string& name) {
        return Json{{"tree", {{"name", "root"}, {"type", "folder"}, {"path", ""},
                              {"children", Json::array({{{"name", name}, {"type", "file"}, {"path", "/l/" + name}}})}}},
                    {"flat", Json::array({{{"n", name}, {"p", "/l/" + name}, {"f", "l"}}})}};
    };
    // FF occurs nowhere in UTF-8, and E2 82 is the start of a three-byte character whose last byte
    // is missing.
    const Json not_utf8 = library_of("bad\xFF\xE2\x82.pdf");
    const PublishedLibrary with_bad_bytes(not_utf8);
    EXPECT_TRUE(with_bad_bytes.is_compact());
    expect_texts_of(with_bad_bytes, not_utf8);
    EXPECT_TRUE(with_bad_bytes.packed().has_value());

    // The length of 7 is needed: without it the string would end at the NUL and hold only "a".
    const Json with_nul = library_of(std::string("a\0b.pdf", 7));
    const PublishedLibrary holding_nul(with_nul);
    EXPECT_TRUE(holding_nul.is_compact());
    expect_texts_of(holding_nul, with_nul);
    EXPECT_FALSE(holding_nul.packed().has_value());
}

}  // namespace
}  // namespace qm::library
