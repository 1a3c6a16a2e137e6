#include "shell/start.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using qm::testing::TempDir;

class DataFolder : public ::testing::Test {
protected:
    TempDir temp;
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
    temp.write("profile/Quillmere_Data", "not a folder");
    EXPECT_EQ(resolve_data_dir(temp / "profile", base), temp / "profile" / "Quillmere_Data");
}

TEST_F(DataFolder, BaseFolderWhenItCannotBeCreated)
{
    temp.write("profile", "a file where a folder should be");
    EXPECT_EQ(resolve_data_dir(temp / "profile", base), base);
}

TEST_F(DataFolder, BaseFolderWithoutADataRoot)
{
    EXPECT_EQ(resolve_data_dir(std::nullopt, base), base);
}

TEST_F(DataFolder, ResourcesBesideTheProgramOrInstalled)
{
    EXPECT_EQ(resource_folder(base), base);
    temp.make_folder("prefix/bin");
    temp.make_folder("prefix/share/quillmere/templates");
    EXPECT_EQ(resource_folder(temp / "prefix" / "bin"), temp / "prefix" / "share" / "quillmere");
    temp.make_folder("prefix/bin/templates");
    EXPECT_EQ(resource_folder(temp / "prefix" / "bin"), temp / "prefix" / "bin");
}

}  // namespace
}  // namespace qm
