// Scans of folders the user may not read: made with POSIX permissions, and so Linux only.
#include "library/scan.h"

#include "tests/library/in_a_child.h"
#include "tests/library/library_fixture.h"
#include "tests/library/library_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qm::library
