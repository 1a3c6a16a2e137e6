/*
 * Checks where the program keeps its data and finds its resources, and which leftover temporary
 * files start-up removes. The tests build a layout in a temporary folder, call the function under
 * test and look at the disk or the returned path. The cleanup tests either place a single entry
 * beside the two real files or produce a true temporary file through
 * platform::replace_file_atomically. For a write cut off by the end of its process, the test
 * program starts itself again as a child running one disabled test.
 */
#include "shell/start.h"

#include "base/paths.h"
#include "platform/platform.h"
#include "tests/shell/writer_hold.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qm {
namespace {

using qm::testing::TempDir;

class DataFolder : public ::testing::Test {
protected:
    TempDir temp;
    // Must stay below `temp`: members are initialised in the order declared, and this one creates
    // its folder inside it.
    std::filesystem::path base = temp.make_folder("base");
};

TEST_F(DataFolder, CreatedWithItsParentsWhenMissing)
{
    const auto root = temp / "profile" / "AppData";
    EXPECT_EQ(resolve_data_dir(root, base), root / "Quillmere_Data");
    EXPECT_TRUE(std::filesystem::is_directory(root / "Quillmere_Data"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "Quillmere_Data"));
}

TEST_F(DataFolder, AnExistingFileIsUsedAsItIs)
{
    // The path itself exists but is a file, and it is still returned; the fallback to `base` is
    // for a path that cannot be created, as in the next test.
    temp.write("profile/Quillmere_Data", "not a folder");
    EXPECT_EQ(resolve_data_dir(temp / "profile", base), temp / "profile" / "Quillmere_Data");
}

TEST_F(DataFolder, BaseFolderWhenItCannotBeCreated)
{
    // With "profile" a file, no folder can be made beneath it.
    temp.write("profile", "a file where a folder should be");
    EXPECT_EQ(resolve_data_dir(temp / "profile", base), base);
}

TEST_F(DataFolder, BaseFolderWithoutADataRoot)
{
    EXPECT_EQ(resolve_data_dir(std::nullopt, base), base);
}

TEST_F(DataFolder, ResourcesBesideTheProgramOrInstalled)
{
    // The order of the steps matters, as each adds to the layout of the one before. With no
    // "templates" anywhere the program's own folder is the answer; then the installed share folder
    // is found; finally "templates" beside the program wins although the installed one is still
    // there.
    EXPECT_EQ(resource_folder(base), base);
    temp.make_folder("prefix/bin");
    temp.make_folder("prefix/share/quillmere/templates");
    EXPECT_EQ(resource_folder(temp / "prefix" / "bin"), temp / "prefix" / "share" / "quillmere");
    temp.make_folder("prefix/bin/templates");
    EXPECT_EQ(resource_folder(temp / "prefix" / "bin"), temp / "prefix" / "bin");
}

// The locations of the program's two files in `data`.
Locations locations_in(const std::filesystem::path& data)
{
    Locations locations;
    locations.data_dir = data;
    locations.config_file = data / "config.json";
    locations.index_file = data / "file_index.json";
    return locations;
}

// What start-up finds in the data folder beside the program's two files.
enum class Kind { File, Folder, Link, LockedFile };

struct LeftoverCase : qm::testing::Named {
    std::string entry;
    Kind kind;
    bool removed;
};

// `data` needs `temp`, and `locations` needs `data`, so their order of declaration is also the
// order of set-up.
class Leftovers : public ::testing::TestWithParam<LeftoverCase> {
protected:
    TempDir temp;
    std::filesystem::path data = temp.make_folder("data");
    Locations locations = locations_in(data);
};

// A removable name is a dot, one of the program's two file names, ".qm-", six letters or digits
// and ".tmp". The rejected names each break one part of this: "Ab3xZ" has five characters, and
// "Ab_xZ9" has six but one is an underscore. "Folder" and "Link01" fit the pattern, so only the
// kind of entry saves those two; "being_written" repeats the first row's name and differs only in
// being held.
const LeftoverCase leftover_cases[] = {
    {{"settings_write"}, ".config.json.qm-Ab3xZ9.tmp", Kind::File, true},
    {{"index_write"}, ".file_index.json.qm-000000.tmp", Kind::File, true},
    {{"being_written"}, ".config.json.qm-Ab3xZ9.tmp", Kind::LockedFile, false},
    {{"five_letters"}, ".config.json.qm-Ab3xZ.tmp", Kind::File, false},
    {{"seven_letters"}, ".config.json.qm-Ab3xZ99.tmp", Kind::File, false},
    {{"not_a_letter"}, ".config.json.qm-Ab_xZ9.tmp", Kind::File, false},
    {{"more_after"}, ".config.json.qm-Ab3xZ9.tmp.bak", Kind::File, false},
    {{"no_dot_before"}, "config.json.qm-Ab3xZ9.tmp", Kind::File, false},
    {{"another_file"}, ".other.json.qm-Ab3xZ9.tmp", Kind::File, false},
    {{"without_the_mark"}, ".config.json.Ab3xZ9", Kind::File, false},
    {{"a_folder"}, ".config.json.qm-Folder.tmp", Kind::Folder, false},
    {{"a_link"}, ".config.json.qm-Link01.tmp", Kind::Link, false},
};

TEST_P(Leftovers, OnlyTheProgramsOwnAreRemoved)
{
    const LeftoverCase& c = GetParam();
    temp.write("data/config.json", "{}");
    temp.write("data/file_index.json", "{}");
    temp.write("linked", "the link's target");
    const auto entry = data / c.entry;
    // Declared outside the switch so that the hold lasts through the cleanup call.
    std::unique_ptr<qm::testing::WriterHold> held;
    switch (c.kind) {
    case Kind::File: temp.write("data/" + c.entry, "x"); break;
    case Kind::Folder: temp.make_folder("data/" + c.entry); break;
    case Kind::Link: QM_LINK_OR_SKIP(temp / "linked", entry, qm::testing::LinkTo::File); break;
    case Kind::LockedFile:
        temp.write("data/" + c.entry, "x");
        held = std::make_unique<qm::testing::WriterHold>(entry);
        break;
    }
    remove_leftover_writes(locations);
    held.reset();
    // symlink_status looks at the link itself, where a plain exists() would follow it and report
    // on its target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(entry)), !c.removed);
    EXPECT_TRUE(std::filesystem::exists(data / "config.json"));
    EXPECT_TRUE(std::filesystem::exists(data / "file_index.json"));
    // The target is checked separately, since a cleanup that followed the link would delete this
    // file instead.
    EXPECT_TRUE(std::filesystem::exists(temp / "linked"));
}

INSTANTIATE_TEST_SUITE_P(Start, Leftovers, ::testing::ValuesIn(leftover_cases), qm::testing::case_name);

// The part of AKilledWriteIsCleanedUpAtTheNextStart that runs in a process of its
// own (this test program started again): it begins to replace the file named by
// QM_HALF_WRITTEN and ends in the middle of the write.
TEST(LeftoverWrites, DISABLED_EndsDuringAWrite)
{
    const auto target = platform::environment_variable("QM_HALF_WRITTEN");
    ASSERT_TRUE(target);
    platform::replace_file_atomically(path_from_utf8(*target), [](const platform::ContentWriter& write) {
        write("half of it");
        // _Exit runs no destructors, so nothing in the replacing function can tidy up its
        // temporary file, just as when a process is killed.
        std::_Exit(0);
    });
    // Reached only when the function returned without ending the process in the callback; the
    // parent test requires status 0 and so notices.
    std::_Exit(1);
}

// A run that ends while it writes leaves its temporary file; the next start removes
// it, and the file it was to replace keeps its earlier content.
TEST(LeftoverWrites, AKilledWriteIsCleanedUpAtTheNextStart)
{
    TempDir temp;
    const auto data = temp.make_folder("data");
    const Locations locations = locations_in(data);
    temp.write("data/file_index.json", "earlier");
    // The first argument of this process is its own program file. Disabled tests are skipped by
    // default, hence the first flag; the filter limits the child to that one test, so it does not
    // start further children.
    qm::testing::ChildProcess writer(
        path_from_utf8(::testing::internal::GetArgvs().front()),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=LeftoverWrites.DISABLED_EndsDuringAWrite"},
        {{"QM_HALF_WRITTEN", utf8_of(locations.index_file)}});
    const auto status = writer.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status && status->exited && status->code == 0);
    const auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(data), std::filesystem::directory_iterator());
    };
    // The two entries are file_index.json and the temporary file. Without this check the count of
    // 1 below would also pass if there had been nothing to clean up.
    ASSERT_EQ(count(), 2) << "the killed write left no temporary file";
    remove_leftover_writes(locations);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(qm::testing::read_file(data / "file_index.json"), "earlier");
}

// A cleanup by another run while a write goes on passes its temporary file over.
TEST(LeftoverWrites, AWriteUnderWayIsLeftAlone)
{
    TempDir temp;
    const auto data = temp.make_folder("data");
    const Locations locations = locations_in(data);
    platform::replace_file_atomically(locations.config_file, [&](const platform::ContentWriter& write) {
        write("first half, ");
        // Runs inside the write callback, while the temporary file is half filled. Were the file
        // removed here, the finished text could not reach config.json; both halves in the final
        // content show that it was kept.
        remove_leftover_writes(locations);
        write("second half");
    });
    EXPECT_EQ(qm::testing::read_file(locations.config_file), "first half, second half");
}

}  // namespace
}  // namespace qm
