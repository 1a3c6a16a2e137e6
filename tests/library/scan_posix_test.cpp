// Scans of folders the user may not read, made with POSIX permissions, and of folders
// met twice, made with bind mounts in a mount namespace of the test's own: Linux only.
#include "library/scan.h"

#include "tests/library/in_a_child.h"
#include "tests/library/library_fixture.h"
#include "tests/library/library_text.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::library {
namespace {

using testing::build_tree;
using testing::flat_text;
using testing::roots_under;
using testing::TempDir;
using testing::tree_text;

// Permissions do not stop root, so the scan then runs in a child that gave up root.
std::string scan_text_without_privileges(const std::vector<std::string>& roots)
{
    const auto scan_text = [&] {
        Json library = testing::library_value(scan_library(roots).library);
        return tree_text(library["tree"]) + " | " + flat_text(library["flat"]);
    };
    if (::geteuid() != 0) {
        return scan_text();
    }
    const auto text = testing::in_a_child([&] {
        return ::setgid(65534) == 0 && ::setuid(65534) == 0 ? scan_text() : std::string("cannot give up root");
    });
    EXPECT_TRUE(text.has_value()) << "the scanning child failed";
    return text.value_or("");
}

TEST(Scan, UnreadableFoldersAreLeftOutWithEverythingBelow)
{
    TempDir temp;
    build_tree(temp, {"r/open.pdf", "r/Locked/x.pdf", "r/Locked/Below/y.pdf", "r/Fine/z.pdf", "locked_root/w.pdf"});
    ::chmod(temp.path().c_str(), 0755);
    ::chmod((temp / "r").c_str(), 0755);
    ::chmod((temp / "r/Locked").c_str(), 0);
    ::chmod((temp / "locked_root").c_str(), 0);
    EXPECT_EQ(scan_text_without_privileges(roots_under(temp, {"locked_root", "r"})),
              "Fine[z.pdf] open.pdf | r:open.pdf Fine:z.pdf");
}

struct BoundCase {
    std::string name;
    std::vector<std::string> entries;  // under the root r
    std::string folder;                // bound onto `onto`, both under the temporary folder
    std::string onto;
    // What the scan of r may give: the folder met first in the listing's order is walked.
    std::vector<std::string> texts;
};

std::ostream& operator<<(std::ostream& out, const BoundCase& c)
{
    return out << c.name;
}

class ScanOnLinux : public ::testing::TestWithParam<BoundCase> {};

// A folder met again under another name, as a folder junction meets it on Windows, is
// walked once: the walk does not go round a loop for ever, nor list a folder twice.
TEST_P(ScanOnLinux, WalksAFolderMetTwiceOnce)
{
    const auto& c = GetParam();
    TempDir temp;
    build_tree(temp, c.entries);
    const auto text = testing::in_a_child([&] {
        // Ended rather than left to walk a loop for ever.
        ::alarm(120);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((temp / c.folder).c_str(), (temp / c.onto).c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return std::string("no mount namespace");
        }
        Json library = testing::library_value(scan_library(roots_under(temp, {"r"})).library);
        return tree_text(library["tree"]) + " | " + flat_text(library["flat"]);
    });
    ASSERT_TRUE(text.has_value()) << "the scanning child failed or never ended";
    if (*text == "no mount namespace") {
        GTEST_SKIP() << "no mount namespace here (it needs root)";
    }
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), *text), c.texts.end()) << *text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanOnLinux,
    ::testing::Values(BoundCase{"the root bound below itself",
                                {"r/a.pdf", "r/Sub/b.pdf", "r/Sub/Loop/"},
                                "r",
                                "r/Sub/Loop",
                                {"Sub[b.pdf] a.pdf | r:a.pdf Sub:b.pdf"}},
                      BoundCase{"a folder bound beside itself",
                                {"r/A/x.pdf", "r/B/"},
                                "r/A",
                                "r/B",
                                {"A[x.pdf] | A:x.pdf", "B[x.pdf] | B:x.pdf"}}),
    testing::CaseName());

}  // namespace
}  // namespace qm::library
