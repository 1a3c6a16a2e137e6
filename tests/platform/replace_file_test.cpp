#include "platform/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace qm::platform {
namespace {

using testing::read_file;

size_t entries_in(const std::filesystem::path& folder)
{
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++entries;
    }
    return entries;
}

TEST(ReplaceFile, StreamedReplacementThatFailsKeepsTheEarlierFile)
{
    testing::TempDir temp;
    const auto target = temp / "file_index.json";
    temp.write("file_index.json", "earlier");
    EXPECT_THROW(replace_file_atomically(target,
                                         [](const ContentWriter& write) {
                                             write("the first piece");
                                             throw std::runtime_error("stopped");
                                         }),
                 std::runtime_error);
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(entries_in(temp.path()), 1u) << "the temporary file was left behind";
}

TEST(ReplaceFile, StreamedPiecesMakeTheWholeFile)
{
    testing::TempDir temp;
    const auto target = temp / "file_index.json";
    temp.write("file_index.json", "earlier");
    replace_file_atomically(target, [](const ContentWriter& write) {
        write("one ");
        write("");
        write("two");
    });
    EXPECT_EQ(read_file(target), "one two");
    EXPECT_EQ(entries_in(temp.path()), 1u);
}

}  // namespace
}  // namespace qm::platform
