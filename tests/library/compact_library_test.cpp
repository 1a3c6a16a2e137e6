#include "library/compact_library.h"
#include "library/index_file.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace qm::library {
namespace {

using testing::read_file;

// Names that need every kind of escape in one form or the other: Hebrew and Greek
// (escaped in answers only), a character beyond U+FFFF (a surrogate pair there),
// quotes, backslashes, control characters and U+007F.
CompactLibrary awkward_names()
{
    CompactLibrary library;
    const uint32_t omega = library.child_folder(CompactLibrary::root, "Ωmega \"q\"");
    const uint32_t in_omega = library.add_place("/lib/Ωmega \"q\"/", "Ωmega \"q\"");
    library.add_file(omega, "ספר \\ back.pdf", in_omega);
    library.add_file(omega, "tab\there.pdf", in_omega);
    const uint32_t top = library.add_place("/lib/", "lib");
    library.add_file(CompactLibrary::root, "\xF0\x9D\x84\x9E clef\x01\n\r\b\f\x7f.pdf", top);
    // The same folder reached from a second root: one tree folder, two places.
    const uint32_t other = library.add_place("/other/Ωmega \"q\"/", "Ωmega \"q\"");
    library.add_file(omega, "Ἀρχή.pdf", other);
    library.add_file(omega, "after.pdf", in_omega);
    const uint32_t control = library.child_folder(CompactLibrary::root, "ctl\x1f/\\");
    library.add_file(control, "x.pdf", library.add_place("/lib/ctl\x1f/\\/", "ctl\x1f/\\"));
    library.child_folder(control, "empty");
    return library;
}

// Large enough that the writer hands its text over in many pieces.
CompactLibrary many_files()
{
    CompactLibrary library;
    for (int f = 0; f < 40; ++f) {
        const std::string folder = "תיקייה " + std::to_string(f);
        const uint32_t node = library.child_folder(CompactLibrary::root, folder);
        const uint32_t place = library.add_place("/books/" + folder + "/", folder);
        for (int i = 0; i < 60; ++i) {
            library.add_file(node, "ספר \"" + std::to_string(i) + "\" Ωmega.pdf", place);
        }
    }
    return library;
}

enum class Pieces { Whole, Drained };

struct WriterCase : testing::Named {
    JsonStyle style;
    Pieces pieces;
};

class CompactWriters : public ::testing::TestWithParam<WriterCase> {
protected:
    // The library's text as the writer gives it, with the number of pieces it came in.
    static std::string written(const CompactLibrary& library, const WriterCase& c, int& pieces)
    {
        std::string text;
        std::string out;
        pieces = 0;
        if (c.pieces == Pieces::Whole) {
            library.write_text(out, c.style);
            return out;
        }
        library.write_text(out, c.style, [&](std::string& piece) {
            text += piece;
            piece.clear();
            ++pieces;
            return true;
        });
        return text + out;
    }
};

TEST_P(CompactWriters, WriteExactlyTheTextOfTheEquivalentValue)
{
    const WriterCase& c = GetParam();
    int pieces = 0;
    for (const auto& [label, library] : {std::pair{"empty", CompactLibrary()}, std::pair{"awkward", awkward_names()},
                                         std::pair{"many", many_files()}}) {
        SCOPED_TRACE(label);
        const std::string text = written(library, c, pieces);
        EXPECT_EQ(text, json_text(to_json(library), c.style));
        if (c.style == JsonStyle::Answer) {
            EXPECT_EQ(library.answer_length(), text.size());
        }
    }
    if (c.pieces == Pieces::Drained) {
        EXPECT_GT(pieces, 2) << "the large library came in one piece";
    }
}

TEST_P(CompactWriters, AfterPruningAndOrderingToo)
{
    const WriterCase& c = GetParam();
    for (const auto& make : {awkward_names, many_files}) {
        CompactLibrary library = make();
        library.prune_and_order(4);
        int pieces = 0;
        const std::string text = written(library, c, pieces);
        EXPECT_EQ(text, json_text(to_json(library), c.style));
        // Measured while ordering, partly on another thread, before anything was written.
        if (c.style == JsonStyle::Answer) {
            EXPECT_EQ(library.answer_length(), text.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Library, CompactWriters,
                         ::testing::Values(WriterCase{{"answer"}, JsonStyle::Answer, Pieces::Whole},
                                           WriterCase{{"answer_in_pieces"}, JsonStyle::Answer, Pieces::Drained},
                                           WriterCase{{"file"}, JsonStyle::File, Pieces::Whole},
                                           WriterCase{{"file_in_pieces"}, JsonStyle::File, Pieces::Drained}),
                         testing::case_name);

TEST(CompactLibrary, PruningDropsEmptyFoldersAndOrdersChildren)
{
    CompactLibrary library = awkward_names();
    library.prune_and_order(4);
    const Json tree = to_json(library)["tree"];
    ASSERT_EQ(tree["children"].size(), 3u);
    EXPECT_EQ(tree["children"][0]["name"], "ctl\x1f/\\");
    EXPECT_EQ(tree["children"][0]["children"].size(), 1u) << "the empty folder stayed";
    EXPECT_EQ(tree["children"][1]["name"], "Ωmega \"q\"");
    Json names = Json::array();
    for (const Json& file : tree["children"][1]["children"]) {
        names.push_back(file["name"]);
    }
    // Lower-cased keys compare by code point: Hebrew before Greek Extended.
    EXPECT_EQ(names, Json::array({"after.pdf", "tab\there.pdf", "ספר \\ back.pdf", "Ἀρχή.pdf"}));
    // The flat list keeps the order in which the files were added.
    EXPECT_EQ(to_json(library)["flat"][0]["n"], "ספר \\ back.pdf");
}

struct LoadCase : testing::Named {
    std::string file_text;  // the index file's text
    bool compact;
};

class LoadedValues : public ::testing::TestWithParam<LoadCase> {};

// Whether or not a value read from the index file becomes a compact library, its two
// text forms stay exactly those of the value read.
TEST_P(LoadedValues, BecomeCompactOnlyInTheScansOwnShape)
{
    const LoadCase& c = GetParam();
    const auto value = parse_json_document(c.file_text);
    ASSERT_TRUE(value.has_value());
    const auto library = CompactLibrary::from_json(*value);
    ASSERT_EQ(library.has_value(), c.compact);
    if (library) {
        for (JsonStyle style : {JsonStyle::Answer, JsonStyle::File}) {
            std::string text;
            library->write_text(text, style);
            EXPECT_EQ(text, json_text(*value, style));
        }
        EXPECT_EQ(library->answer_length(), json_text(*value, JsonStyle::Answer).size());
    }
}

std::string file_form(CompactLibrary library, bool pruned)
{
    if (pruned) {
        library.prune_and_order(2);
    }
    return json_text(to_json(library), JsonStyle::File);
}

const char* const empty_root = R"("tree": {"name": "root", "type": "folder", "path": "", "children": [)";

INSTANTIATE_TEST_SUITE_P(
    Library, LoadedValues,
    ::testing::Values(
        LoadCase{{"awkward_names"}, file_form(awkward_names(), false), true},
        LoadCase{{"awkward_names_ordered"}, file_form(awkward_names(), true), true},
        LoadCase{{"many_files"}, file_form(many_files(), true), true},
        LoadCase{{"no_files"}, "{" + std::string(empty_root) + R"(]}, "flat": []})", true},
        LoadCase{{"sibling_folders_of_one_name_stay_apart"},
                 "{" + std::string(empty_root) +
                     R"({"name": "A", "type": "folder", "children": [{"name": "x.pdf", "type": "file", "path": "/1/A/x.pdf"}]},
                       {"name": "A", "type": "folder", "children": [{"name": "x.pdf", "type": "file", "path": "/2/A/x.pdf"}]}]},
                     "flat": [{"n": "x.pdf", "p": "/2/A/x.pdf", "f": "A"}, {"n": "y.pdf", "p": "y.pdf", "f": ""}]})",
                 true},
        LoadCase{{"flat_before_tree"}, R"({"flat": [], )" + std::string(empty_root) + "]}}", false},
        LoadCase{{"extra_member"}, "{" + std::string(empty_root) + R"(]}, "flat": [], "x": 1})", false},
        LoadCase{{"root_named_otherwise"},
                 R"({"tree": {"name": "top", "type": "folder", "path": "", "children": []}, "flat": []})", false},
        LoadCase{{"path_not_ending_with_the_name"},
                 "{" + std::string(empty_root) + R"({"name": "x.pdf", "type": "file", "path": "/a/y.pdf"}]}, "flat": []})",
                 false},
        LoadCase{{"folder_shaped_file"},
                 "{" + std::string(empty_root) + R"({"name": "x.pdf", "type": "file", "children": []}]}, "flat": []})",
                 false},
        LoadCase{{"number_as_name"},
                 "{" + std::string(empty_root) + R"(]}, "flat": [{"n": 1, "p": "/a/1", "f": "a"}]})", false},
        LoadCase{{"flat_entry_with_a_fourth_member"},
                 "{" + std::string(empty_root) + R"(]}, "flat": [{"n": "x", "p": "/x", "f": "", "t": 1}]})", false},
        LoadCase{{"empty_object"}, "{}", false}, LoadCase{{"text"}, R"("library")", false}),
    testing::case_name);

TEST(IndexFile, ScanLibraryIsWrittenInTheFileForm)
{
    testing::TempDir temp;
    App app;
    app.locations.index_file = temp / "file_index.json";
    const LibraryValue library = many_files();
    write_index_file(app, library, 1);
    EXPECT_EQ(read_file(app.locations.index_file),
              json_text(to_json(std::get<CompactLibrary>(library)), JsonStyle::File));
}

TEST(IndexFile, StreamedReplacementThatFailsKeepsTheEarlierFile)
{
    testing::TempDir temp;
    const auto target = temp / "file_index.json";
    temp.write("file_index.json", "earlier");
    EXPECT_THROW(platform::replace_file_atomically(target,
                                                   [](const platform::ContentWriter& write) {
                                                       write("the first piece");
                                                       throw std::runtime_error("stopped");
                                                   }),
                 std::runtime_error);
    EXPECT_EQ(read_file(target), "earlier");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "the temporary file was left behind";
}

}  // namespace
}  // namespace qm::library
