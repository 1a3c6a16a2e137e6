#include "base/paths.h"
#include "documents/folder_check.h"
#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::documents {
namespace {

namespace fs = std::filesystem;

// books/ holding a.pdf, a Hebrew folder, and where the system makes links, a link to
// books and a link to nothing.
class CheckFolder : public testing::ServerTest {
protected:
    // Runs anew for each test, so every test has its own folder. "nothing" is never created, which
    // serves both the dangling link and the missing paths.
    CheckFolder()
    {
        temp.write("books/a.pdf", "%PDF");
        temp.make_folder("ספרים");
        // True only when both links were made; if the first fails, the second is not tried.
        links_made = testing::make_link(temp / "books", temp / "link", testing::LinkTo::Folder) &&
                     testing::make_link(temp / "nothing", temp / "dangling", testing::LinkTo::File);
    }

    // Read by expect_answer, which skips the link cases when this is false.
    bool links_made = false;

    // "{temp}" in `path` stands for the fixture's folder.
    Json check(std::string path)
    {
        // The folder is known only at run time, while the case tables are built before any fixture
        // exists, hence the placeholder. Only its first occurrence is replaced, and 6 is its
        // length.
        if (auto at = path.find("{temp}"); at != std::string::npos) {
            path.replace(at, 6, utf8_of(temp.path()));
        }
        return get_json("/check_folder?path=" + path);
    }
};

// Marks the cases that pass through a symbolic link, which not every system lets a test create.
enum class Through { Names, Link };

struct FolderCase : testing::Named {
    std::string path;
    bool absolute;
    bool exists;
    bool folder;
    // Defaults to Names, so only the link cases have to say otherwise.
    Through through = Through::Names;
};

// Holds the comparison once for the three suites that use it. The Linux and Windows suites derive
// from this class.
class CheckFolderAnswers : public CheckFolder, public ::testing::WithParamInterface<FolderCase> {
protected:
    void expect_answer()
    {
        const auto& c = GetParam();
        if (c.through == Through::Link && !links_made) {
            // Leaves only this method, not the calling test; that is enough as long as the tests
            // do nothing after expect_answer.
            GTEST_SKIP() << "this system makes no symbolic links";
        }
        // Compared as a whole object, so a field added to the answer fails these cases until it is
        // added here.
        const Json expected{{"absolute", c.absolute},
                            {"exists", c.exists},
                            {"folder", c.folder},
                            {"path_style", platform::path_style() == platform::PathStyle::Windows ? "windows" : "posix"},
                            {"status", "ok"}};
        EXPECT_EQ(check(c.path), expected) << c.path;
    }
};

TEST_P(CheckFolderAnswers, AsTheScanWouldSeeThePath)
{
    expect_answer();
}

// A path that leads nowhere is still an "ok" answer with exists false, even below a file or
// through a dangling link. Whether a path is absolute is independent of that: "." exists and is a
// folder, but is not absolute.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFolderAnswers,
    ::testing::Values(FolderCase{{"folder"}, "{temp}/books", true, true, true},
                      FolderCase{{"trailing slash"}, "{temp}/books/", true, true, true},
                      FolderCase{{"repeated slashes"}, "{temp}//books//", true, true, true},
                      FolderCase{{"dot and dot dot"}, "{temp}/books/./../books", true, true, true},
                      FolderCase{{"hebrew name"}, "{temp}/ספרים", true, true, true},
                      FolderCase{{"link to a folder"}, "{temp}/link", true, true, true, Through::Link},
                      FolderCase{{"a file"}, "{temp}/books/a.pdf", true, true, false},
                      FolderCase{{"missing"}, "{temp}/nothing", true, false, false},
                      FolderCase{{"below a file"}, "{temp}/books/a.pdf/x", true, false, false},
                      FolderCase{{"dangling link"}, "{temp}/dangling", true, false, false, Through::Link},
                      FolderCase{{"relative"}, ".", false, true, true},
                      FolderCase{{"empty"}, "", false, false, false}),
    testing::case_name);

// Adds nothing but a suite name. GoogleTest ties tests and case tables to that name, so the test
// of the base suite does not run for these rows and has to be written again below.
class CheckFolderAnswersOnLinux : public CheckFolderAnswers {};

TEST_P(CheckFolderAnswersOnLinux, AsTheScanWouldSeeThePath)
{
    expect_answer();
}

// The backslash case is absolute because the temporary folder's own path is; the rest is one name
// containing a backslash, which does not exist.
INSTANTIATE_TEST_SUITE_P(Cases, CheckFolderAnswersOnLinux,
                         ::testing::Values(FolderCase{{"file system root"}, "/", true, true, true},
                                           // The scan asks for the path as stored before it
                                           // normalizes it, and Linux follows each name.
                                           FolderCase{{"dot dot after a missing folder"}, "{temp}/nothing/../books",
                                                      true, false, false},
                                           FolderCase{{"backslash is part of a name"}, "{temp}\\books", true, false,
                                                      false}),
                         testing::case_name);

// Windows takes either separator, and a drive's letter in either case; a path with a
// drive but no separator after it is relative to that drive's current folder. Windows
// takes a dot dot away with the name before it, whether or not that name exists.
class CheckFolderAnswersOnWindows : public CheckFolderAnswers {};

TEST_P(CheckFolderAnswersOnWindows, AsTheScanWouldSeeThePath)
{
    expect_answer();
}

// A leading slash without a drive is not absolute here, as it depends on the current drive, so "/"
// expects false where the Linux table expects true.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFolderAnswersOnWindows,
    ::testing::Values(FolderCase{{"drive root"}, "C:/", true, true, true},
                      FolderCase{{"drive root with a backslash"}, "C:\\", true, true, true},
                      FolderCase{{"lower case drive"}, "c:/", true, true, true},
                      FolderCase{{"backslashes"}, "{temp}\\books", true, true, true},
                      FolderCase{{"other case"}, "{temp}/BOOKS", true, true, true},
                      FolderCase{{"dot dot after a missing folder"}, "{temp}/nothing/../books", true, true, true},
                      FolderCase{{"drive without a separator"}, "C:", false, true, true},
                      FolderCase{{"root of the current drive"}, "/", false, true, true}),
    testing::case_name);

// Holds the full request target, not a path: it goes straight to get_json, and "{temp}" would not
// be replaced in it.
struct RefusedCase : testing::Named {
    std::string target;
};

// The longest path is the system's (base/paths.h). Only Linux's fits the request line:
// a longer one on Windows is refused by the front before the route (414).
class CheckFolderRefusesOnLinux : public CheckFolder, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CheckFolderRefusesOnLinux, AsInvalid)
{
    const Json answer = get_json(GetParam().target);
    EXPECT_EQ(answer.value("status", ""), "invalid") << answer;
    EXPECT_FALSE(answer.contains("exists"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFolderRefusesOnLinux,
    ::testing::Values(RefusedCase{{"one byte too long"}, "/check_folder?path=/" + std::string(4096, 'a')}),
    testing::case_name);

// A NUL would cut the path short at the system call; no route sees one.
TEST_F(CheckFolder, APathWithANulIsRefusedBeforeTheRoute)
{
    auto answer = client().Get("/check_folder?path=%2Ftmp%00%2Fx");
    // Stops the test when no response came, since the next line reads through the result.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
}

class CheckFolderOnLinux : public CheckFolder {};

TEST_F(CheckFolderOnLinux, TheLongestPathIsLookedAt)
{
    const Json answer = check("/" + std::string(4095, 'a'));
    EXPECT_EQ(answer.value("status", ""), "ok");
    EXPECT_EQ(answer.value("exists", true), false);
}

// HEAD is answered as a read, while POST to the same path must get 405, method not allowed.
TEST_F(CheckFolder, OnlyReads)
{
    auto head = client().Head("/check_folder?path=/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    auto post = client().Post("/check_folder?path=/", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}

}  // namespace
}  // namespace qm::documents
