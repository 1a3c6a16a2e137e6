#include "platform/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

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

// Version `n` of a file large enough that writing it takes several calls, its number
// at both ends so that a mixture or a cut shows.
constexpr size_t padding = 64 * 1024;

std::string version(int n)
{
    const std::string mark = "<" + std::to_string(n) + ">";
    return mark + std::string(padding, 'x') + mark;
}

// A reader that keeps opening the file (as an editor, a virus scanner or the search
// indexer may) holds it open, without sharing its deletion, most of the time: on
// Windows the replacement then waits for it rather than failing, and on every
// platform each read that opens the file sees one whole version.
TEST(ReplaceFile, AReaderThatKeepsReopeningTheFileSeesWholeVersions)
{
    testing::TempDir temp;
    const auto target = temp / "file_index.json";
    temp.write("file_index.json", version(0));
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (writing) {
            std::string text;
            try {
                text = read_file(target);
            } catch (const std::runtime_error&) {
                continue;  // Windows may refuse the open while the name passes to the new file
            }
            const auto end = text.find('>');
            if (end == std::string::npos || text.size() != padding + 2 * (end + 1) ||
                !text.ends_with(text.substr(0, end + 1))) {
                ++partial;
            }
            ++reads;
            // Held nearly all the time, the file would let the replacement through only by chance.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int failed = 0;
    constexpr int replacements = 300;
    for (int n = 1; n <= replacements; ++n) {
        try {
            replace_file_atomically(target, version(n));
        } catch (const SystemError& error) {
            ++failed;
            ADD_FAILURE() << error.what();
            break;
        }
    }
    writing = false;
    reader.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(read_file(target), version(replacements));
    EXPECT_EQ(entries_in(temp.path()), 1u);
}

}  // namespace
}  // namespace qm::platform
