/*
 * Holds the index file to an exact text and to reading back as a compact library. A library of
 * 2400 files is built twice side by side, as a CompactLibrary and as plain JSON, and the file
 * written from the first must equal the second rendered in the file style. A missing, a cut and an
 * oddly shaped file are then read in turn.
 */
#include "library/compact_library.h"
#include "library/index_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qm::library {
namespace {

using testing::read_file;

// Large enough that the writer hands its text over in many pieces; with the value the
// file must hold, built by hand.
struct ManyFiles {
    CompactLibrary library;
    Json value;
};

ManyFiles many_files()
{
    ManyFiles made;
    Json folders = Json::array();
    Json flat = Json::array();
    for (int f = 0; f < 40; ++f) {
        const std::string folder = "תיקייה " + std::to_string(f);
        // The node places the files in the tree; the place below gives their folder path, with its
        // closing slash, and the folder name for the flat list.
        const uint32_t node = made.library.child_folder(CompactLibrary::root, folder);
        const uint32_t place = made.library.add_place("/books/" + folder + "/", folder);
        Json children = Json::array();
        for (int i = 0; i < 60; ++i) {
            const std::string name = "ספר \"" + std::to_string(i) + "\" Ωmega.pdf";
            made.library.add_file(node, name, place);
            const std::string path = "/books/" + folder + "/" + name;
            children.push_back({{"name", name}, {"type", "file"}, {"path", path}});
            flat.push_back({{"n", name}, {"p", path}, {"f", folder}});
        }
        folders.push_back({{"name", folder}, {"type", "folder"}, {"children", std::move(children)}});
    }
    made.value = {{"tree", {{"name", "root"}, {"type", "folder"}, {"path", ""}, {"children", std::move(folders)}}},
                  {"flat", std::move(flat)}};
    return made;
}

TEST(IndexFile, ScanLibraryIsWrittenInTheFileForm)
{
    testing::TempDir temp;
    IndexFile file(temp / "file_index.json");
    auto made = many_files();
    // The library is moved away here, but made.value is a separate object and still gives the
    // expected text.
    file.write(PublishedLibrary(std::move(made.library)), 1);
    EXPECT_EQ(read_file(file.path()), json_text(made.value, JsonStyle::File));
    const auto read = file.read();
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->is_compact());
}

TEST(IndexFile, FileThatIsMissingOrBrokenReadsAsNothing)
{
    testing::TempDir temp;
    IndexFile file(temp / "file_index.json");
    EXPECT_FALSE(file.read().has_value());
    temp.write("file_index.json", R"({"flat": [)");
    EXPECT_FALSE(file.read().has_value());
    // Valid JSON whose flat entry is a number: it reads, but stays a plain value.
    temp.write("file_index.json", R"({"flat": [1]})");
    ASSERT_TRUE(file.read().has_value());
    EXPECT_FALSE(file.read()->is_compact());
}

}  // namespace
}  // namespace qm::library
