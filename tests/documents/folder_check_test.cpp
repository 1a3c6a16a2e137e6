#include "base/paths.h"
#include "documents/folder_check.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::documents {
namespace {

namespace fs = std::filesystem;

// books/ holding a.pdf, a Hebrew folder, a link to books and a link to nothing.
class CheckFolder : public testing::ServerTest {
protected:
    CheckFolder()
    {
        temp.write("books/a.pdf", "%PDF");
        temp.make_folder("ספרים");
        fs::create_directory_symlink(temp / "books", temp / "link");
        fs::create_symlink(temp / "nothing", temp / "dangling");
    }

    // "{temp}" in `path` stands for the fixture's folder.
    Json check(std::string path)
    {
        if (auto at = path.find("{temp}"); at != std::string::npos) {
            path.replace(at, 6, utf8_of(temp.path()));
        }
        return get_json("/check_folder?path=" + path);
    }
};

struct FolderCase : testing::Named {
    std::string path;
    bool absolute;
    bool exists;
    bool folder;
};

class CheckFolderAnswers : public CheckFolder, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CheckFolderAnswers, AsTheScanWouldSeeThePath)
{
    const auto& c = GetParam();
    const Json expected{{"absolute", c.absolute}, {"exists", c.exists}, {"folder", c.folder},
                        {"path_style", "posix"}, {"status", "ok"}};
    EXPECT_EQ(check(c.path), expected) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFolderAnswers,
    ::testing::Values(FolderCase{{"folder"}, "{temp}/books", true, true, true},
                      FolderCase{{"trailing slash"}, "{temp}/books/", true, true, true},
                      FolderCase{{"repeated slashes"}, "{temp}//books//", true, true, true},
                      FolderCase{{"dot and dot dot"}, "{temp}/books/./../books", true, true, true},
                      FolderCase{{"hebrew name"}, "{temp}/ספרים", true, true, true},
                      FolderCase{{"link to a folder"}, "{temp}/link", true, true, true},
                      FolderCase{{"file system root"}, "/", true, true, true},
                      FolderCase{{"a file"}, "{temp}/books/a.pdf", true, true, false},
                      FolderCase{{"missing"}, "{temp}/nothing", true, false, false},
                      FolderCase{{"below a file"}, "{temp}/books/a.pdf/x", true, false, false},
                      FolderCase{{"dangling link"}, "{temp}/dangling", true, false, false},
                      // The scan asks for the path as stored before it normalizes it.
                      FolderCase{{"dot dot after a missing folder"}, "{temp}/nothing/../books", true, false, false},
                      FolderCase{{"relative"}, ".", false, true, true},
                      FolderCase{{"empty"}, "", false, false, false}),
    testing::case_name);

struct RefusedCase : testing::Named {
    std::string target;
};

class CheckFolderRefuses : public CheckFolder, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CheckFolderRefuses, AsInvalid)
{
    const Json answer = get_json(GetParam().target);
    EXPECT_EQ(answer.value("status", ""), "invalid") << answer;
    EXPECT_FALSE(answer.contains("exists"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFolderRefuses,
    ::testing::Values(RefusedCase{{"one byte too long"},
                                  "/check_folder?path=/" + std::string(max_checked_path_bytes, 'a')}),
    testing::case_name);

// A NUL would cut the path short at the system call; no route sees one.
TEST_F(CheckFolder, APathWithANulIsRefusedBeforeTheRoute)
{
    auto answer = client().Get("/check_folder?path=%2Ftmp%00%2Fx");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
}

TEST_F(CheckFolder, TheLongestPathIsLookedAt)
{
    const Json answer = check("/" + std::string(max_checked_path_bytes - 1, 'a'));
    EXPECT_EQ(answer.value("status", ""), "ok");
    EXPECT_EQ(answer.value("exists", true), false);
}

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
