// Which paths lie under the library's roots: the rule the routes and the stores forget
// files by, held against the paths the scan itself writes.

#include "library/library_roots.h"
#include "library/scan.h"
#include "tests/library/library_fixture.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace qm::library {
namespace {

struct HoldCase : testing::Named {
    std::vector<std::string> roots;
    std::string path;
    bool held;
};

class Holds : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Holds, AsTheScanWritesPaths)
{
    const HoldCase& c = GetParam();
    EXPECT_EQ(LibraryRoots(c.roots).hold(c.path), c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Everywhere, Holds,
    ::testing::Values(HoldCase{{"file_in_the_root"}, {"/books"}, "/books/a.pdf", true},
                      HoldCase{{"file_deep_below"}, {"/books"}, "/books/x/y/a.pdf", true},
                      HoldCase{{"under_the_second_root"}, {"/papers", "/books"}, "/books/a.pdf", true},
                      HoldCase{{"folder_whose_name_begins_as_the_root"}, {"/books"}, "/books2/a.pdf", false},
                      HoldCase{{"the_roots_parent"}, {"/books/old"}, "/books/a.pdf", false},
                      HoldCase{{"the_root_itself"}, {"/books"}, "/books", false},
                      HoldCase{{"root_with_a_trailing_separator"}, {"/books/"}, "/books/a.pdf", true},
                      HoldCase{{"root_with_dot_segments"}, {"/x/../books/./"}, "/books/a.pdf", true},
                      HoldCase{{"root_with_repeated_separators"}, {"/books//sub"}, "/books/sub/a.pdf", true},
                      HoldCase{{"the_top_as_a_root"}, {"/"}, "/a.pdf", true},
                      HoldCase{{"no_root"}, {}, "/books/a.pdf", false},
                      HoldCase{{"an_empty_root"}, {""}, "/books/a.pdf", false}),
    testing::case_name);

// Names that differ by case are other files on Linux, the same on Windows; a backslash
// belongs to a name on Linux and is a separator on Windows.
INSTANTIATE_TEST_SUITE_P(
    OnLinux, Holds,
    ::testing::Values(HoldCase{{"other_case"}, {"/Books"}, "/books/a.pdf", false},
                      HoldCase{{"backslash_in_a_name"}, {"/a\\b"}, "/a\\b/c.pdf", true},
                      HoldCase{{"backslash_is_no_separator"}, {"/a\\b"}, "/a/b/c.pdf", false}),
    testing::case_name);

INSTANTIATE_TEST_SUITE_P(
    OnWindows, Holds,
    ::testing::Values(HoldCase{{"other_case"}, {"C:/Books"}, "c:/BOOKS/a.pdf", true},
                      HoldCase{{"other_case_beyond_ascii"}, {"C:/\u05E1\u00C9"}, "C:/\u05E1\u00E9/a.pdf", true},
                      HoldCase{{"root_with_backslashes"}, {"C:\\Books\\"}, "C:/Books/a.pdf", true},
                      HoldCase{{"the_drive_as_a_root"}, {"D:"}, "D:/a.pdf", true},
                      HoldCase{{"another_drive"}, {"D:/"}, "C:/a.pdf", false},
                      HoldCase{{"a_network_share"}, {"\\\\server\\share"}, "//server/share/a.pdf", true},
                      HoldCase{{"another_share"}, {"//server/share"}, "//server/share2/a.pdf", false}),
    testing::case_name);

// Every root written the way a user may write it holds every file the scan finds under it.
TEST(LibraryRoots, HoldEveryPathTheScanWrites)
{
    testing::TempDir temp;
    testing::build_tree(temp, {"books/a.pdf", "books/sub/b.pdf", "books/sub/deeper/c.pdf"});
    const std::string books = testing::path_text(temp / "books");
    for (const std::string& root : {books, books + "/", books + "/./sub/..", books + "//"}) {
        const ScanResult scanned = scan_library({root});
        const auto& library = scanned.library;
        ASSERT_EQ(library.flat().size(), 3u) << root;
        const LibraryRoots roots({root});
        for (const auto& file : library.flat()) {
            const std::string path = std::string(library.places()[file.place].prefix) + std::string(file.name);
            EXPECT_TRUE(roots.hold(path)) << root << " " << path;
        }
    }
}

}  // namespace
}  // namespace qm::library
