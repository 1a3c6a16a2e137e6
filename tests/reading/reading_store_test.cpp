// The reading store over its file: what this run saved survives the file being
// deleted under it or found damaged while it runs.

#include "reading/reading_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qm::reading {
namespace {

db::FileLayout layout()
{
    static constexpr db::SchemaStep steps[] = {tables_step};
    return db::FileLayout{steps, {{{"readings"}, db::Keep::ReadableRows}}, ""};
}

// Paths long enough that the readings fill many pages of the file.
std::vector<PositionOf> positions(int count, int page)
{
    std::vector<PositionOf> all;
    for (int k = 0; k < count; ++k) {
        all.push_back(PositionOf{"/books/" + std::to_string(k) + "/" + std::string(300, 'x') + ".pdf",
                                 Position{page, 50, 1.5, 0.25, 90}});
    }
    return all;
}

std::vector<std::pair<std::string, Position>> listed(ReadingStore& store)
{
    std::vector<std::pair<std::string, Position>> all;
    for (const Reading& reading : store.history(kept_readings).readings) {
        all.emplace_back(reading.path, reading.position);
    }
    return all;
}

// Newest first, as the history lists them.
std::vector<std::pair<std::string, Position>> newest_first(const std::vector<PositionOf>& saved)
{
    std::vector<std::pair<std::string, Position>> all;
    for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) {
        all.emplace_back(entry->path, entry->position);
    }
    return all;
}

class ReadingStoreFile : public ::testing::Test {
protected:
    testing::TempDir temp;
    const std::filesystem::path file = temp / "quillmere.db";
    db::SharedFile shared{file, layout()};
    ReadingStore store{shared};
};

// Windows deletes no file SQLite holds open.
class ReadingStoreFileOnLinux : public ReadingStoreFile {};

TEST_F(ReadingStoreFileOnLinux, ThisRunsPositionsComeBackIntoAFileDeletedUnderIt)
{
    std::vector<PositionOf> saved = positions(3, 4);
    store.save(saved);
    store.remove(saved[1].path);
    saved.erase(saved.begin() + 1);
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(temp / ("quillmere.db" + std::string(suffix)));
    }
    const PositionOf later{"/later.pdf", Position{7, 9, std::string("page-fit"), 0, 0}};
    store.save({&later, 1});
    saved.push_back(later);
    EXPECT_EQ(listed(store), newest_first(saved));
    db::SharedFile again(file, layout());
    ReadingStore next_run(again);
    EXPECT_EQ(listed(next_run), newest_first(saved));
}

// The pages of the readings are spoiled while the store runs: the read that meets it
// fails, the file is set aside, and every position this run saved is there again.
TEST_F(ReadingStoreFile, DamageMetAtRunTimeKeepsThisRunsPositions)
{
    const std::vector<PositionOf> saved = positions(40, 3);
    store.save(saved);
    ASSERT_EQ(listed(store), newest_first(saved));
    {
        db::Database other = db::Database::open(file);
        other.run("PRAGMA wal_checkpoint(TRUNCATE)");
        const auto size = std::filesystem::file_size(file);
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        stream.seekp(4096);
        stream << std::string(size - 4096, '\xff');
        stream.close();
        // A write of another connection makes the store read its pages again.
        other.run("PRAGMA user_version=1");
    }
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(store.history(kept_readings), db::StoreUnavailable);
    EXPECT_EQ(listed(store), newest_first(saved));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("set aside"), std::string::npos) << said;
    EXPECT_EQ(store.find(saved[0].path)->position, saved[0].position);
}

}  // namespace
}  // namespace qm::reading
