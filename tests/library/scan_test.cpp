#include "library/scan.h"

#include "library/scan_notes.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/library/library_fixture.h"
#include "tests/library/library_text.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <sstream>

#include <thread>

namespace qm::library {
namespace {

using testing::build_tree;
using testing::flat_text;
using testing::roots_under;
using testing::TempDir;
using testing::tree_text;

struct ScanCase : testing::Named {
    std::vector<std::string> entries;
    std::vector<std::string> roots;  // relative to the fixture's folder
    std::string tree;
    std::string flat;  // "f:n" pairs in walk order
};

class ScanCases : public ::testing::TestWithParam<ScanCase> {};

// Each case holds at most one PDF file per folder where the walk order between
// folders of one parent would depend on the file system's listing order.
const ScanCase scan_cases[] = {
    {{"file_beside_subfolder"}, {"r/a.pdf", "r/Sub/b.PDF"}, {"r"}, "Sub[b.PDF] a.pdf", "r:a.pdf Sub:b.PDF"},
    {{"same_name_at_two_depths"}, {"r/A/B/x.pdf"}, {"r"}, "A[B[x.pdf]]", "B:x.pdf"},
    {{"folders_merge_across_roots"}, {"r1/Shared/one.pdf", "r2/Shared/two.pdf"}, {"r1", "r2"},
     "Shared[one.pdf two.pdf]", "Shared:one.pdf Shared:two.pdf"},
    {{"deep_merge_across_roots"}, {"r1/A/B/one.pdf", "r2/A/B/two.pdf"}, {"r1", "r2"}, "A[B[one.pdf two.pdf]]",
     "B:one.pdf B:two.pdf"},
    {{"case_keeps_folders_apart"}, {"r1/Books/a.pdf", "r2/books/b.pdf"}, {"r1", "r2"}, "Books[a.pdf] books[b.pdf]",
     "Books:a.pdf books:b.pdf"},
    {{"equal_keys_keep_root_order"}, {"r1/D/Doc.pdf", "r2/D/doc.pdf"}, {"r1", "r2"}, "D[Doc.pdf doc.pdf]",
     "D:Doc.pdf D:doc.pdf"},
    {{"equal_keys_follow_the_roots"}, {"r1/D/Doc.pdf", "r2/D/doc.pdf"}, {"r2", "r1"}, "D[doc.pdf Doc.pdf]",
     "D:doc.pdf D:Doc.pdf"},
    {{"root_twice"}, {"r/a.pdf"}, {"r", "r"}, "a.pdf a.pdf", "r:a.pdf r:a.pdf"},
    {{"root_inside_another"}, {"r/Sub/b.pdf"}, {"r", "r/Sub"}, "Sub[b.pdf] b.pdf", "Sub:b.pdf Sub:b.pdf"},
    {{"missing_root_skipped"}, {"r/a.pdf"}, {"missing", "r"}, "a.pdf", "r:a.pdf"},
    {{"only_a_missing_root"}, {}, {"missing"}, "", ""},
    {{"root_that_is_a_file"}, {"r/a.pdf"}, {"r/a.pdf"}, "", ""},
    {{"root_normalized"}, {"r/Sub/a.pdf"}, {"r/./Sub/../Sub//"}, "a.pdf", "Sub:a.pdf"},
    {{"empty_folders_pruned"}, {"r/Empty/Deeper/", "r/Only/Inner/x.pdf", "r/Other/readme.txt"}, {"r"},
     "Only[Inner[x.pdf]]", "Inner:x.pdf"},
    {{"which_names_are_pdf"},
     {"r/.pdf", "r/A.PDF", "r/b.Pdf", "r/c.pdf.bak", "r/d.pdfx", "r/pdf", "r/e_pdf", "r/f.pdf/inner.pdf"}, {"r"},
     "f.pdf[inner.pdf] .pdf A.PDF b.Pdf", ""},
    {{"folders_first_then_case_blind"}, {"r/b.pdf", "r/A.pdf", "r/c/z.pdf"}, {"r"}, "c[z.pdf] A.pdf b.pdf", ""},
    {{"digits_by_character"}, {"r/10.pdf", "r/2.pdf"}, {"r"}, "10.pdf 2.pdf", ""},
    {{"latin_greek_hebrew"}, {"r/ספר.pdf", "r/zeta.pdf", "r/Ωmega.pdf", "r/Alpha.pdf"}, {"r"},
     "Alpha.pdf zeta.pdf Ωmega.pdf ספר.pdf", ""},
    // The full lower-casing turns İ into i and a combining dot; the simple one would put
    // İz first, and no lower-casing at all would put it last.
    {{"dotted_capital_i"}, {"r/İz.pdf", "r/i\u0307a.pdf", "r/j.pdf"}, {"r"}, "i\u0307a.pdf İz.pdf j.pdf", ""},
    {{"greek_and_hebrew_root"}, {"Βιβλία/ספר.pdf", "Βιβλία/Sub/b.pdf"}, {"Βιβλία"}, "Sub[b.pdf] ספר.pdf",
     "Βιβλία:ספר.pdf Sub:b.pdf"},
};

// Names only Linux can hold: Windows has no name that is not UTF-16, and a backslash
// separates there. The links too, for now: the fixture makes them with
// std::filesystem::create_symlink, which MinGW's library does not implement.
const ScanCase scan_cases_on_linux[] = {
    {{"links"},
     {"r/Dir/in.pdf", "r/real.pdf", "r/link.pdf -> real.pdf", "r/dangling.pdf -> nowhere.pdf",
      "r/DirLink -> Dir", "r/DirLink.pdf -> Dir"},
     {"r"}, "Dir[in.pdf] dangling.pdf link.pdf real.pdf", ""},
    {{"root_given_as_a_link"}, {"r/a.pdf", "alias -> r"}, {"alias"}, "a.pdf", "alias:a.pdf"},
    {{"backslash_is_part_of_a_name"}, {"r/a\\b.pdf", "r/c\\d/e.pdf"}, {"r"}, "c\\d[e.pdf] a\\b.pdf",
     "r:a\\b.pdf c\\d:e.pdf"},
    {{"names_not_utf8_left_out"}, {"r/good.pdf", "r/bad\xff.pdf", "r/bad\xfe/inner.pdf"}, {"r"}, "good.pdf",
     "r:good.pdf"},
};

// Windows compares names regardless of case: a second name that differs only in case
// is the first file again.
const ScanCase scan_cases_on_windows[] = {
    {{"names_differing_in_case_are_one_file"}, {"r/Doc.pdf", "r/DOC.pdf", "r/Sub/x.pdf", "r/SUB/y.pdf"}, {"r"},
     "Sub[x.pdf y.pdf] Doc.pdf", "r:Doc.pdf Sub:x.pdf Sub:y.pdf"},
};

void expect_scan(const ScanCase& c)
{
    TempDir temp;
    build_tree(temp, c.entries);
    ScanResult result = scan_library(roots_under(temp, c.roots));

    const Json library = testing::library_value(result.library);
    const Json& tree = library.at("tree");
    EXPECT_EQ(tree_text(tree), c.tree);
    const Json& flat = library.at("flat");
    if (!c.flat.empty() || c.tree.empty()) {
        EXPECT_EQ(flat_text(flat), c.flat);
    }
    EXPECT_EQ(result.total_files, static_cast<int64_t>(flat.size()));
}

TEST_P(ScanCases, BuildsTreeAndFlatList)
{
    expect_scan(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Library, ScanCases, ::testing::ValuesIn(scan_cases), testing::case_name);

class ScanCasesOnLinux : public ScanCases {};

TEST_P(ScanCasesOnLinux, BuildsTreeAndFlatList)
{
    expect_scan(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Library, ScanCasesOnLinux, ::testing::ValuesIn(scan_cases_on_linux), testing::case_name);

class ScanCasesOnWindows : public ScanCases {};

TEST_P(ScanCasesOnWindows, BuildsTreeAndFlatList)
{
    expect_scan(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Library, ScanCasesOnWindows, ::testing::ValuesIn(scan_cases_on_windows), testing::case_name);

// The paths of the scan's files, from the flat list and from the tree, each sorted.
std::pair<std::vector<std::string>, std::vector<std::string>> listed_paths(const ScanResult& result)
{
    const Json library = testing::library_value(result.library);
    std::vector<std::string> flat_paths;
    for (const Json& entry : library["flat"]) {
        flat_paths.push_back(entry["p"].get<std::string>());
    }
    std::vector<std::string> tree_paths;
    const auto collect = [&](const auto& self, const Json& node) -> void {
        for (const Json& child : node["children"]) {
            if (child["type"] == "file") {
                tree_paths.push_back(child["path"].get<std::string>());
            } else {
                EXPECT_FALSE(child.contains("path")) << "folder " << child["name"];
                self(self, child);
            }
        }
    };
    collect(collect, library["tree"]);
    std::sort(flat_paths.begin(), flat_paths.end());
    std::sort(tree_paths.begin(), tree_paths.end());
    return {flat_paths, tree_paths};
}

// Every file node's "path" and its flat entry's "p" are the same full path.
TEST(Scan, PathsJoinTheNormalRootWithTheNames)
{
    TempDir temp;
    build_tree(temp, {"r/Sub/b.pdf", "r/a.pdf"});
    const auto [flat_paths, tree_paths] = listed_paths(scan_library(roots_under(temp, {"r/./", "r/Sub"})));
    const std::string base = testing::path_text(temp.path());
    const std::vector<std::string> expected{base + "/r/Sub/b.pdf", base + "/r/Sub/b.pdf", base + "/r/a.pdf"};
    EXPECT_EQ(flat_paths, expected);
    EXPECT_EQ(tree_paths, expected);
}

// Linux only: a backslash is part of a name there, and stays in the path.
TEST(ScanOnLinux, ABackslashInANameStaysInThePath)
{
    TempDir temp;
    build_tree(temp, {"r/a\\b.pdf"});
    const auto [flat_paths, tree_paths] = listed_paths(scan_library(roots_under(temp, {"r"})));
    const std::vector<std::string> expected{testing::path_text(temp.path()) + "/r/a\\b.pdf"};
    EXPECT_EQ(flat_paths, expected);
    EXPECT_EQ(tree_paths, expected);
}

struct RootFormCase : testing::Named {
    std::string (*form)(std::string root);  // the slash form of a root as a user may write it
};

class RootFormsOnWindows : public ::testing::TestWithParam<RootFormCase> {};

// On Windows a root may come with backslashes (the dialog's answer), a trailing
// separator, or in another case than the disk's: each names the same folder, and the
// paths begin with the root as written, in slash form and without the trailing separator.
TEST_P(RootFormsOnWindows, NameTheSameFolder)
{
    TempDir temp;
    build_tree(temp, {"r/Sub/b.pdf", "r/a.pdf"});
    const std::string root = GetParam().form(testing::path_text(temp / "r"));
    std::string shown = with_forward_slashes(root);
    if (shown.ends_with('/')) {
        shown.pop_back();
    }
    const ScanResult result = scan_library({root});
    const auto [flat_paths, tree_paths] = listed_paths(result);
    const std::vector<std::string> expected{shown + "/Sub/b.pdf", shown + "/a.pdf"};
    EXPECT_EQ(flat_paths, expected);
    EXPECT_EQ(tree_paths, expected);
    EXPECT_EQ(flat_text(testing::library_value(result.library)["flat"]),
              shown.substr(shown.rfind('/') + 1) + ":a.pdf Sub:b.pdf");
}

std::string upper_case(std::string root)
{
    for (char& c : root) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return root;
}

std::string backslashes(std::string root)
{
    std::replace(root.begin(), root.end(), '/', '\\');
    return root;
}

INSTANTIATE_TEST_SUITE_P(
    Library, RootFormsOnWindows,
    ::testing::Values(RootFormCase{{"slashes"}, [](std::string root) { return root; }},
                      RootFormCase{{"backslashes"}, backslashes},
                      RootFormCase{{"trailing_slash"}, [](std::string root) { return root + "/"; }},
                      RootFormCase{{"trailing_backslash"}, [](std::string root) { return backslashes(root) + "\\"; }},
                      RootFormCase{{"other_case"}, upper_case},
                      RootFormCase{{"lower_case_drive"},
                                   [](std::string root) { return ascii_lower(root.substr(0, 1)) + root.substr(1); }}),
    testing::case_name);

TEST(Scan, ShapesOfTheResult)
{
    TempDir temp;
    build_tree(temp, {"r/Sub/b.pdf"});
    Json library = testing::library_value(scan_library(roots_under(temp, {"r"})).library);
    const std::string path = testing::path_text(temp / "r/Sub/b.pdf");
    Json expected = Json::parse(R"({"tree": {"name": "root", "type": "folder", "path": "", "children": [
        {"name": "Sub", "type": "folder", "children": [{"name": "b.pdf", "type": "file", "path": "PATH"}]}]},
        "flat": [{"n": "b.pdf", "p": "PATH", "f": "Sub"}]})");
    expected["tree"]["children"][0]["children"][0]["path"] = path;
    expected["flat"][0]["p"] = path;
    // The text form shows member order too, which the index file keeps.
    EXPECT_EQ(json_text(library, JsonStyle::File), json_text(expected, JsonStyle::File));
}

TEST(Scan, NoFileFoundLeavesTheRootNode)
{
    TempDir temp;
    build_tree(temp, {"r/Empty/", "r/notes.txt"});
    Json library = testing::library_value(scan_library(roots_under(temp, {"r"})).library);
    EXPECT_EQ(json_text(library, JsonStyle::File),
              R"({"tree": {"name": "root", "type": "folder", "path": "", "children": []}, "flat": []})");
}

// The flat list follows the walk: a folder's own files in listing order, then each
// subfolder's whole subtree, subfolders in listing order.
std::vector<std::string> walk_order(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    std::vector<std::filesystem::path> subfolders;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_directory()) {
            subfolders.push_back(entry.path());
        } else if (entry.path().extension() == ".pdf") {
            files.push_back(testing::path_text(entry.path()));
        }
    }
    for (const auto& subfolder : subfolders) {
        auto below = walk_order(subfolder);
        files.insert(files.end(), below.begin(), below.end());
    }
    return files;
}

TEST(Scan, FlatListKeepsWalkOrder)
{
    TempDir temp;
    // Wide enough that listings are read ahead on several threads while the walk runs.
    std::vector<std::string> entries;
    for (int i = 0; i < 3; ++i) {
        entries.push_back("r/f" + std::to_string(i) + ".pdf");
    }
    for (int top = 0; top < 12; ++top) {
        for (int sub = 0; sub < 6; ++sub) {
            for (int i = 0; i < 3; ++i) {
                const std::string folder = "r/T" + std::to_string(top);
                entries.push_back(folder + "/f" + std::to_string(i) + ".pdf");
                entries.push_back(folder + "/S" + std::to_string(sub) + "/f" + std::to_string(i) + ".pdf");
            }
        }
    }
    build_tree(temp, entries);
    ScanResult result = scan_library(roots_under(temp, {"r"}));
    std::vector<std::string> paths;
    const Json library = testing::library_value(result.library);
    for (const Json& entry : library["flat"]) {
        paths.push_back(entry["p"].get<std::string>());
    }
    EXPECT_EQ(paths, walk_order(temp / "r"));
}

struct ProgressCase : testing::Named {
    int files;
    std::vector<int64_t> reports;
};

class ProgressCases : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressCases, ReportsEveryTwentiethFile)
{
    const ProgressCase& c = GetParam();
    TempDir temp;
    // Spread over two folders, so the count runs on across folders.
    std::vector<std::string> entries;
    for (int i = 0; i < c.files; ++i) {
        entries.push_back((i % 2 ? "r/odd/" : "r/") + std::to_string(i) + ".pdf");
    }
    build_tree(temp, entries);
    std::vector<int64_t> counts;
    std::vector<std::string> names;
    std::vector<std::string> events;
    ScanObserver observer;
    observer.progress = [&](int64_t count, const std::string& name) {
        counts.push_back(count);
        names.push_back(name);
        events.push_back("progress");
    };
    observer.organizing = [&] { events.push_back("organizing"); };
    ScanResult result = scan_library(roots_under(temp, {"r"}), observer);

    EXPECT_EQ(counts, c.reports);
    EXPECT_EQ(result.total_files, c.files);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "organizing");
    const Json library = testing::library_value(result.library);
    for (size_t i = 0; i < names.size(); ++i) {
        // The reported name is the file counted at that moment.
        EXPECT_EQ(names[i], library["flat"][static_cast<size_t>(counts[i] - 1)]["n"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Library, ProgressCases,
                         ::testing::Values(ProgressCase{{"none"}, 0, {}}, ProgressCase{{"nineteen"}, 19, {}},
                                           ProgressCase{{"twenty"}, 20, {20}}, ProgressCase{{"forty"}, 40, {20, 40}},
                                           ProgressCase{{"forty_one"}, 41, {20, 40}}),
                         testing::case_name);

struct NormalCase : testing::Named {
    std::string root;
    std::string normal;
};

class NormalPathCases : public ::testing::TestWithParam<NormalCase> {};

TEST_P(NormalPathCases, Normalizes)
{
    EXPECT_EQ(normal_path(GetParam().root), GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(Library, NormalPathCases,
                         ::testing::Values(NormalCase{{"relative"}, "Books/./x/../", "Books"},
                                           NormalCase{{"greek"}, "Βιβλία/./α/..", "Βιβλία"}),
                         testing::case_name);

class NormalPathCasesOnLinux : public NormalPathCases {};

TEST_P(NormalPathCasesOnLinux, Normalizes)
{
    EXPECT_EQ(normal_path(GetParam().root), GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(Library, NormalPathCasesOnLinux,
                         ::testing::Values(NormalCase{{"plain"}, "/home/u/Books", "/home/u/Books"},
                                           NormalCase{{"trailing_slash"}, "/home/u/Books/", "/home/u/Books"},
                                           NormalCase{{"repeated_slashes"}, "/home//u///Books", "/home/u/Books"},
                                           NormalCase{{"dot_segments"}, "/home/./u/.", "/home/u"},
                                           NormalCase{{"dot_dot_folds"}, "/home/u/../v/Books/..", "/home/v"},
                                           NormalCase{{"dot_dot_after_top"}, "/../home", "/home"},
                                           NormalCase{{"top_stays"}, "/", "/"},
                                           NormalCase{{"slashes_only"}, "///", "/"},
                                           NormalCase{{"backslash_is_a_name"}, "/home/a\\b", "/home/a\\b"}),
                         testing::case_name);

// Windows writes a normal path with its own separator; a drive's top keeps its
// separator, and a drive named alone is its top rather than the folder the process
// happens to be in there.
class NormalPathCasesOnWindows : public NormalPathCases {};

TEST_P(NormalPathCasesOnWindows, Normalizes)
{
    EXPECT_EQ(normal_path(GetParam().root), GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(
    Library, NormalPathCasesOnWindows,
    ::testing::Values(NormalCase{{"slashes"}, "C:/Books", "C:\\Books"},
                      NormalCase{{"trailing_slash"}, "C:/Books/", "C:\\Books"},
                      NormalCase{{"trailing_backslash"}, "C:\\Books\\", "C:\\Books"},
                      NormalCase{{"mixed_and_repeated"}, "C:\\Books//x\\..\\", "C:\\Books"},
                      NormalCase{{"drive_top_with_slash"}, "D:/", "D:\\"},
                      NormalCase{{"drive_top_with_backslash"}, "C:\\", "C:\\"},
                      NormalCase{{"drive_alone"}, "D:", "D:\\"},
                      NormalCase{{"dot_dot_above_the_top"}, "D:/../Books", "D:\\Books"},
                      NormalCase{{"share"}, "//server/share/Books/", "\\\\server\\share\\Books"},
                      NormalCase{{"share_in_backslashes"}, "\\\\server\\share\\..\\x", "\\\\server\\x"},
                      NormalCase{{"hebrew"}, "C:/ספרים/", "C:\\ספרים"}),
    testing::case_name);

// Linux only, as every name that is not UTF-8. PDF files and folders whose names are
// not valid UTF-8 are counted; other files with
// such names would not have been listed anyway, and what lies below a folder left out
// is never seen.
const std::vector<std::string> names_not_utf8{
    "r/good.pdf", "r/bad\xff.pdf", "r/bad\xfd.txt", "r/bad\xfe/inner.pdf", "r/bad\xfe/bad\xff.pdf",
    "r/Sub/worse\xff.PDF", "r/Sub/bad\xfc/", "r/Sub/link\xff -> ../good.pdf",
};

TEST(ScanOnLinux, CountsTheNamesItLeavesOut)
{
    TempDir temp;
    build_tree(temp, names_not_utf8);
    ScanResult result = scan_library(roots_under(temp, {"r"}));
    EXPECT_EQ(result.total_files, 1);
    EXPECT_EQ(result.skipped.files, 2);
    EXPECT_EQ(result.skipped.folders, 2);
    EXPECT_EQ(skipped_names_line(result.skipped),
              "quillmere: the scan left out 2 PDF files and 2 folders (with everything below them) whose names are not "
              "valid UTF-8\n");
    EXPECT_EQ(skipped_names_line({1, 0}), "quillmere: the scan left out 1 PDF file and 0 folders (with everything "
                                          "below them) whose names are not valid UTF-8\n");
    EXPECT_EQ(skipped_names_line({}), std::nullopt);
}

class ScanNotesOnLinux : public testing::ServerTest {
protected:
    // Scans `roots` through the routes and waits until the scan thread is done with it.
    void scan(const std::vector<std::string>& roots)
    {
        program().settings.change([&](Json& record) { record["root_paths"] = Json(roots_under(temp, roots)); });
        ASSERT_EQ(get_json("/start_scan?force=true").value("status", ""), "started");
        program().library.wait_for_scans();
    }
};

TEST_F(ScanNotesOnLinux, TellTheLastScansCountsAndStderrHearsOfThemOnce)
{
    build_tree(temp, names_not_utf8);
    build_tree(temp, {"clean/a.pdf"});
    EXPECT_EQ(get_json("/scan_notes"), Json::parse(R"({"skipped_files": 0, "skipped_folders": 0})"));
    ::testing::internal::CaptureStderr();
    scan({"r"});
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, *skipped_names_line({2, 2}));
    EXPECT_EQ(get_json("/scan_notes"), Json::parse(R"({"skipped_files": 2, "skipped_folders": 2})"));
    ::testing::internal::CaptureStderr();
    scan({"clean"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(get_json("/scan_notes"), Json::parse(R"({"skipped_files": 0, "skipped_folders": 0})"));
}

}  // namespace
}  // namespace qm::library
