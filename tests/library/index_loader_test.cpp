/*
 * Runs index file texts through load_library and checks the outcome against a plain parse of the
 * same text. Each text carries the way it should be taken: read directly, parsed and still
 * compact, parsed and kept as a value, or refused. The direct reader is also asked on its own,
 * which tells a text it took from one that went through the parser. Where a library comes out, its
 * rendering in both JSON styles must match the parsed value's to the byte. The helpers above the
 * case list build whole texts around one small piece, so that a case shows just what it varies.
 */
#include "library/compact_library.h"
#include "library/index_loader.h"
#include "library/library_reader.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::library {
namespace {

// How the loader is expected to take a text.
enum class Taken {
    Directly,       // read straight into a compact library
    AsLibraryValue, // parsed as a value first, which is still a library in the scan's shape
    AsValue,        // parsed and kept as the value it is
    Not,            // not a JSON document: nothing
};

// The name in the base labels the case in the test output, which is why each initializer below
// starts with its own pair of braces.
struct TextCase : testing::Named {
    std::string text;  // the index file's content
    Taken taken;
};

// What the program did before it read the file's text directly, parsing it into a value
// first, which the loader must match in every respect.
std::optional<PublishedLibrary> through_value(std::string_view text)
{
    // PublishedLibrary looks at the value it is given: one in the scan's shape becomes compact,
    // another stays plain JSON. The parser's refusal becomes nullopt here, so a text that is no
    // document gives no library at all.
    auto value = parse_json_document(text);
    return value ? std::optional(PublishedLibrary(std::move(*value))) : std::nullopt;
}

// Collects what write_text appends, so that two libraries can be compared as whole texts whatever
// form they are held in.
std::string text_of(const PublishedLibrary& library, JsonStyle style)
{
    std::string text;
    library.write_text(text, style);
    return text;
}

class IndexLoader : public ::testing::TestWithParam<TextCase> {};

TEST_P(IndexLoader, GivesWhatReadingTheValueGives)
{
    const TextCase& c = GetParam();
    const auto loaded = load_library(c.text);
    const auto expected = through_value(c.text);
    // The direct reader may refuse a text that load_library still takes. A duplicate member is an
    // example: nothing comes from read_library_text, yet the library is loaded by way of the
    // value. Without this line a direct reader that refused everything would pass unnoticed, since
    // the fallback gives the same texts.
    EXPECT_EQ(read_library_text(c.text).has_value(), c.taken == Taken::Directly);
    ASSERT_EQ(loaded.has_value(), c.taken != Taken::Not);
    // Fatal on purpose: both optionals are dereferenced below, and after these two lines they are
    // known to be filled or empty together.
    ASSERT_EQ(expected.has_value(), loaded.has_value());
    if (!loaded) {
        // A refused text ends here, with both ways having given nothing and no library to compare.
        return;
    }
    const bool compact = loaded->is_compact();
    // Taken::AsLibraryValue counts as compact too. The two forms differ in the road taken, not in
    // what is held at the end.
    EXPECT_EQ(compact, c.taken != Taken::AsValue);
    ASSERT_EQ(expected->is_compact(), compact);
    for (JsonStyle style : {JsonStyle::Answer, JsonStyle::File}) {
        SCOPED_TRACE(style == JsonStyle::Answer ? "answer" : "file");
        EXPECT_EQ(text_of(*loaded, style), text_of(*expected, style));
        // Compares with the parsed value rendered without any PublishedLibrary in between. The
        // line above would not notice a fault that both libraries share, such as a compact form
        // that loses a member.
        EXPECT_EQ(text_of(*loaded, style), json_text(*parse_json_document(c.text), style));
    }
    if (compact) {
        EXPECT_EQ(loaded->answer_length(), text_of(*loaded, JsonStyle::Answer).size());
    }
}

// Stops inside the children array, so whoever uses it must close the array and the root object.
// The cases that use it directly also close the library object around them.
const std::string root_open = R"({"name": "root", "type": "folder", "path": "", "children": [)";

// A library in the file form around the root's children and the flat list's entries.
std::string library_text(const std::string& children, const std::string& flat)
{
    // With two empty arguments this gives {"tree": {"name": "root", "type": "folder", "path": "",
    // "children": []}, "flat": []}. The spaces after colons and commas are those of the file
    // style.
    return R"({"tree": )" + root_open + children + R"(]}, "flat": [)" + flat + "]}";
}

// The path ends with the name, which a file needs for the library to count as compact; a path of
// /l/b.pdf under this name leaves it a plain value.
const std::string one_file = R"({"name": "a.pdf", "type": "file", "path": "/l/a.pdf"})";

// A library of one file of `name` in the program's own form, its name written as given.
std::string named_file(const std::string& name)
{
    // The same spelling goes into the name and the path, in the tree and in the flat list. The
    // path therefore ends with the name however the name is escaped, and a refusal can come from
    // nothing but the name's own bytes.
    return library_text(R"({"name": ")" + name + R"(", "type": "file", "path": "/l/)" + name + R"("})",
                        R"({"n": ")" + name + R"(", "p": "/l/)" + name + R"(", "f": "l"})");
}
// The flat list's entry for the file in one_file, its members in the order n, p, f that the direct
// reader expects.
const std::string one_entry = R"({"n": "a.pdf", "p": "/l/a.pdf", "f": "l"})";

// Names as the program writes them (Hebrew, Greek and U+1D11E as UTF-8, quotes,
// backslashes and control characters escaped), beside the same names as a hand-edited
// file may give them: every escape, \u escapes in either case and a surrogate pair.
const std::string awkward_library = library_text(
    R"({"name": "Ωmega \"q\"", "type": "folder", "children": [)"
    R"({"name": "ספר \\ back.pdf", "type": "file", "path": "/lib/Ωmega \"q\"/ספר \\ back.pdf"}, )"
    R"({"name": "𝄞 clef\u0001\n\r\b\f.pdf", "type": "file", "path": "/lib/Ωmega \"q\"/𝄞 clef\u0001\n\r\b\f.pdf"}, )"
    R"({"name": "", "type": "folder", "children": []}]}, )"
    R"({"name": "\u05e1\u05E4\u05e8\t\/\ud834\udd1e.pdf", "type": "file", "path": "\/lib\/ספר\t/𝄞.pdf"}, )"
    R"({"name": "\u1f08\u03c1\u03c7\u03ae.pdf", "type": "file", "path": "/x/Ἀρχή.pdf"})",
    R"({"n": "ספר \\ back.pdf", "p": "/lib/Ωmega \"q\"/ספר \\ back.pdf", "f": "Ωmega \"q\""}, )"
    R"({"n": "\ud834\udd1e clef\u0001\n\r\b\f.pdf", "p": "/lib/Ωmega \"q\"/𝄞 clef\u0001\n\r\b\f.pdf", "f": "\u03a9mega \"q\""}, )"
    R"({"n": "a.pdf", "p": "a.pdf", "f": ""}, )"
    R"({"n": "a.pdf", "p": "/other/a.pdf", "f": "other"})");

// Many files in few folders, as a scan writes them.
std::string many_files_text()
{
    // Gives 30 folders of 40 files, 1200 in all. In each folder the numbers divisible by 3, from 0
    // to 39, go to the subfolder, which makes 14 there and 26 beside it.
    CompactLibrary library;
    for (int f = 0; f < 30; ++f) {
        const std::string folder = "תיקייה " + std::to_string(f);
        const uint32_t node = library.child_folder(CompactLibrary::root, folder);
        const uint32_t sub = library.child_folder(node, "Ωmega");
        const uint32_t place = library.add_place("/books/" + folder + "/", folder);
        const uint32_t sub_place = library.add_place("/books/" + folder + "/Ωmega/", "Ωmega");
        for (int i = 0; i < 40; ++i) {
            // Node and place must be chosen by the same condition. The node decides where the file
            // stands in the tree and the place gives its path, and nothing in this call ties the
            // two together.
            library.add_file(i % 3 == 0 ? sub : node, "ספר \"" + std::to_string(i) + "\".pdf", i % 3 == 0 ? sub_place : place);
        }
    }
    // Files were added alternately to two folders; ordering comes before writing so that the text
    // is like that of a finished scan.
    library.prune_and_order(2);
    std::string text;
    library.write_text(text, JsonStyle::File);
    return text;
}

// Two kinds of trace help in reading the cases. Inserting at 1 puts a member just after the
// opening brace, and at size minus 1 just before the closing one; the first 60 characters of the
// cut file end inside the key "children", after "chi". With duplicates the last value counts: a
// file named a.pdf and then b.pdf, with the path /l/b.pdf, ends with its name and is compact,
// while n, p, n leaves two members and no f, so the value stays plain.
INSTANTIATE_TEST_SUITE_P(
    Library, IndexLoader,
    ::testing::Values(
        TextCase{{"empty_library"}, library_text("", ""), Taken::Directly},
        TextCase{{"awkward_names_and_every_escape"}, awkward_library, Taken::Directly},
        TextCase{{"many_files"}, many_files_text(), Taken::Directly},
        TextCase{{"other_white_space"},
                 "\n{ \"tree\":{\"name\":\"root\",\"type\":\"folder\",\"path\":\"\",\"children\":[\r\n\t" + one_file +
                     "]} ,\"flat\":[" + one_entry + "]}\n ",
                 Taken::Directly},
        TextCase{{"escaped_keys_and_fixed_values"},
                 R"({"tr\u0065e": {"name": "r\u006fot", "type": "folder", "path": "", "children": [)"
                 R"({"name": "l", "type": "fold\u0065r", "children": [{"name": "a.pdf", "typ\u0065": "file", "path": "/l/a.pdf"}]}]}, )"
                 R"("fl\u0061t": [{"\u006e": "a.pdf", "p": "/l/a.pdf", "f": "l"}]})",
                 Taken::Directly},
        // Near misses: each falls back to the value, and most of them stay one.
        TextCase{{"flat_before_tree"}, R"({"flat": [], "tree": )" + root_open + "]}}", Taken::AsValue},
        TextCase{{"type_before_name"},
                 library_text(R"({"type": "file", "name": "a.pdf", "path": "/l/a.pdf"})", ""), Taken::AsValue},
        TextCase{{"entry_path_before_name"}, library_text("", R"({"p": "/l/a.pdf", "n": "a.pdf", "f": "l"})"),
                 Taken::AsValue},
        TextCase{{"extra_member_of_the_library"}, library_text("", "").insert(1, R"("x": 1, )"), Taken::AsValue},
        TextCase{{"extra_member_at_the_end"}, library_text("", "").insert(library_text("", "").size() - 1, R"(, "x": 1)"),
                 Taken::AsValue},
        TextCase{{"extra_member_of_the_root"},
                 R"({"tree": {"name": "root", "type": "folder", "path": "", "children": [], "x": 1}, "flat": []})",
                 Taken::AsValue},
        TextCase{{"extra_member_of_a_file"},
                 library_text(R"({"name": "a.pdf", "type": "file", "path": "/l/a.pdf", "size": 1})", ""), Taken::AsValue},
        TextCase{{"extra_member_of_a_folder"},
                 library_text(R"({"name": "l", "type": "folder", "children": [], "path": "/l"})", ""), Taken::AsValue},
        TextCase{{"extra_member_of_an_entry"}, library_text("", R"({"n": "a", "p": "/a", "f": "", "t": 1})"),
                 Taken::AsValue},
        TextCase{{"missing_member_of_an_entry"}, library_text("", R"({"n": "a", "p": "/a"})"), Taken::AsValue},
        TextCase{{"root_named_otherwise"},
                 R"({"tree": {"name": "top", "type": "folder", "path": "", "children": []}, "flat": []})", Taken::AsValue},
        TextCase{{"root_with_a_path"},
                 R"({"tree": {"name": "root", "type": "folder", "path": "/", "children": []}, "flat": []})", Taken::AsValue},
        TextCase{{"root_typed_file"},
                 R"({"tree": {"name": "root", "type": "file", "path": "", "children": []}, "flat": []})", Taken::AsValue},
        TextCase{{"file_typed_folder"}, library_text(R"({"name": "a.pdf", "type": "folder", "path": "/l/a.pdf"})", ""),
                 Taken::AsValue},
        TextCase{{"folder_typed_file"}, library_text(R"({"name": "l", "type": "file", "children": []})", ""),
                 Taken::AsValue},
        TextCase{{"other_type"}, library_text(R"({"name": "a.pdf", "type": "pdf", "path": "/l/a.pdf"})", ""),
                 Taken::AsValue},
        TextCase{{"children_as_an_object"}, library_text(R"({"name": "l", "type": "folder", "children": {}})", ""),
                 Taken::AsValue},
        TextCase{{"flat_as_an_object"}, R"({"tree": )" + root_open + R"(]}, "flat": {}})", Taken::AsValue},
        TextCase{{"a_file_as_a_text"}, library_text(R"("a.pdf")", ""), Taken::AsValue},
        TextCase{{"an_entry_as_a_text"}, library_text("", R"("a.pdf")"), Taken::AsValue},
        TextCase{{"file_path_not_ending_with_its_name"},
                 library_text(R"({"name": "a.pdf", "type": "file", "path": "/l/b.pdf"})", ""), Taken::AsValue},
        TextCase{{"entry_path_not_ending_with_its_name"}, library_text(one_file, R"({"n": "a.pdf", "p": "/l/a.pd", "f": "l"})"),
                 Taken::AsValue},
        TextCase{{"number_as_a_name"}, library_text("", R"({"n": 1, "p": "/a/1", "f": "a"})"), Taken::AsValue},
        TextCase{{"number_as_a_path"}, library_text(R"({"name": "1", "type": "file", "path": 1})", ""), Taken::AsValue},
        TextCase{{"null_as_a_folder_name"}, library_text("", R"({"n": "a", "p": "/a", "f": null})"), Taken::AsValue},
        TextCase{{"number_as_a_folder_name"}, library_text(R"({"name": 7, "type": "folder", "children": []})", ""),
                 Taken::AsValue},
        // A member given twice keeps its first place and its last value, which may
        // still make a library of the scan's shape.
        TextCase{{"duplicate_name_of_a_file"},
                 library_text(R"({"name": "a.pdf", "type": "file", "path": "/l/b.pdf", "name": "b.pdf"})", ""),
                 Taken::AsLibraryValue},
        TextCase{{"duplicate_tree"}, R"({"tree": 1, "flat": [], "tree": )" + root_open + one_file + "]}}",
                 Taken::AsLibraryValue},
        TextCase{{"duplicate_flat_member"}, library_text(one_file, R"({"n": "a.pdf", "n": "a.pdf", "p": "/l/a.pdf", "f": "l"})"),
                 Taken::AsLibraryValue},
        TextCase{{"duplicate_that_makes_a_member_missing"}, library_text("", R"({"n": "a", "p": "/a", "n": "a"})"),
                 Taken::AsValue},
        // Other values and texts that are no JSON document.
        TextCase{{"empty_object"}, "{}", Taken::AsValue}, TextCase{{"null"}, "null", Taken::AsValue},
        TextCase{{"zero"}, "0", Taken::AsValue}, TextCase{{"a_text"}, R"("library")", Taken::AsValue},
        TextCase{{"byte_order_mark"}, "\xEF\xBB\xBF" + library_text("", ""), Taken::Not},
        TextCase{{"invalid_utf8_in_a_name"}, library_text("{\"name\": \"a\xFF.pdf\", \"type\": \"file\", \"path\": \"/a\xFF.pdf\"}", ""),
                 Taken::Not},
        // Texts in the program's own form are read by a reader of their own, which must
        // refuse exactly what the parser refuses.
        TextCase{{"overlong_utf8"}, named_file("a\xC0\xAF.pdf"), Taken::Not},
        TextCase{{"surrogate_as_utf8"}, named_file("a\xED\xA0\x80.pdf"), Taken::Not},
        TextCase{{"utf8_beyond_unicode"}, named_file("a\xF4\x90\x80\x80.pdf"), Taken::Not},
        TextCase{{"utf8_cut_before_the_quote"}, named_file("a.pdf\xE2\x82"), Taken::Not},
        TextCase{{"lone_continuation_byte"}, named_file("a\x80.pdf"), Taken::Not},
        TextCase{{"raw_control_character"}, named_file("a\x01.pdf"), Taken::Not},
        TextCase{{"unknown_escape"}, named_file("a\\x.pdf"), Taken::Not},
        TextCase{{"short_unicode_escape"}, named_file("a\\u12.pdf"), Taken::Not},
        TextCase{{"escaped_nul"}, named_file("a\\u0000.pdf"), Taken::Directly},
        TextCase{{"every_escape_in_name_and_path_alike"}, named_file(R"(\/\"\\\b\f\n\r\t\u00e9\u00E9\ud834\udd1e.pdf)"),
                 Taken::Directly},
        TextCase{{"longest_utf8_sequences"}, named_file("\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xDF\xBF.pdf"), Taken::Directly},
        TextCase{{"cut_file"}, library_text(one_file, one_entry).substr(0, 60), Taken::Not},
        TextCase{{"trailing_text"}, library_text("", "") + " x", Taken::Not},
        TextCase{{"two_documents"}, library_text("", "") + library_text("", ""), Taken::Not},
        TextCase{{"lone_surrogate"}, library_text("", R"({"n": "\ud834", "p": "\ud834", "f": ""})"), Taken::Not},
        TextCase{{"nothing"}, "", Taken::Not}),
    testing::case_name);

}  // namespace
}  // namespace qm::library
