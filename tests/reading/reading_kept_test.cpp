// The reading store's bound on the history and its pages, on stores made in-process with a small
// bound: what is kept after saves that add files, save them again or add many at once.

#include "reading/reading_store.h"

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::reading {
namespace {

using Paths = std::vector<std::string>;

class ReadingStoreTest : public ::testing::Test {
protected:
    static db::FileLayout layout()
    {
        static constexpr db::SchemaStep steps[] = {tables_step};
        return db::FileLayout{steps, {{{"readings"}, db::Keep::ReadableRows}}, ""};
    }

    static void save(ReadingStore& store, const Paths& paths)
    {
        std::vector<PositionOf> batch;
        for (const std::string& path : paths) {
            batch.push_back(PositionOf{path, Position{}});
        }
        store.save(batch);
    }

    static Paths paths_of(const HistoryPage& page)
    {
        Paths paths;
        for (const Reading& reading : page.readings) {
            paths.push_back(reading.path);
        }
        return paths;
    }

    testing::TempDir temp;
    std::filesystem::path file = temp / "quillmere.db";
    db::SharedFile shared{file, layout()};
};

struct KeptCase : testing::Named {
    size_t kept;
    std::vector<Paths> batches;  // saved in turn
    Paths history;               // newest first
};

class KeptCases : public ReadingStoreTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptCases, TheNewestFilesAreKept)
{
    ReadingStore store(shared, GetParam().kept);
    for (const Paths& batch : GetParam().batches) {
        save(store, batch);
    }
    const HistoryPage page = store.history(100);
    EXPECT_EQ(paths_of(page), GetParam().history);
    EXPECT_FALSE(page.more);
    // A file gone from the history has no position either: it is one row.
    const Paths& kept = GetParam().history;
    for (const Paths& batch : GetParam().batches) {
        for (const std::string& path : batch) {
            EXPECT_EQ(store.find(path).has_value(), std::find(kept.begin(), kept.end(), path) != kept.end()) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reading, KeptCases,
    ::testing::Values(
        KeptCase{{"below_the_bound"}, 3, {{"/a.pdf"}, {"/b.pdf"}}, {"/b.pdf", "/a.pdf"}},
        KeptCase{{"at_the_bound"}, 3, {{"/a.pdf"}, {"/b.pdf"}, {"/c.pdf"}}, {"/c.pdf", "/b.pdf", "/a.pdf"}},
        KeptCase{{"one_past_the_bound"}, 3, {{"/a.pdf"}, {"/b.pdf"}, {"/c.pdf"}, {"/d.pdf"}},
                 {"/d.pdf", "/c.pdf", "/b.pdf"}},
        KeptCase{{"a_file_saved_again_is_newest_and_stays"}, 3,
                 {{"/a.pdf"}, {"/b.pdf"}, {"/c.pdf"}, {"/a.pdf"}, {"/d.pdf"}}, {"/d.pdf", "/a.pdf", "/c.pdf"}},
        KeptCase{{"saving_again_in_a_full_history_removes_nothing"}, 3,
                 {{"/a.pdf"}, {"/b.pdf"}, {"/c.pdf"}, {"/a.pdf"}, {"/b.pdf"}, {"/a.pdf"}},
                 {"/a.pdf", "/b.pdf", "/c.pdf"}},
        KeptCase{{"a_batch_past_the_bound_keeps_its_last"}, 3, {{"/a.pdf"}, {"/b.pdf", "/c.pdf", "/d.pdf", "/e.pdf"}},
                 {"/e.pdf", "/d.pdf", "/c.pdf"}},
        KeptCase{{"a_batch_of_old_and_new_files"}, 3, {{"/a.pdf"}, {"/b.pdf"}, {"/c.pdf"}, {"/a.pdf", "/d.pdf"}},
                 {"/d.pdf", "/a.pdf", "/c.pdf"}},
        KeptCase{{"a_bound_of_one"}, 1, {{"/a.pdf"}, {"/b.pdf"}, {"/a.pdf"}}, {"/a.pdf"}}),
    testing::case_name);

// A history made under a larger bound goes down to the store's at its next save that adds a file.
TEST_F(ReadingStoreTest, ALongerHistoryIsCutByTheNextSaveThatAddsAFile)
{
    {
        ReadingStore larger(shared, 10);
        save(larger, {"/a.pdf", "/b.pdf", "/c.pdf", "/d.pdf", "/e.pdf"});
    }
    ReadingStore store(shared, 2);
    save(store, {"/e.pdf"});
    EXPECT_EQ(store.history(100).readings.size(), 5u);
    save(store, {"/f.pdf"});
    EXPECT_EQ(paths_of(store.history(100)), (Paths{"/f.pdf", "/e.pdf"}));
    EXPECT_FALSE(store.find("/a.pdf").has_value());
}

TEST_F(ReadingStoreTest, PagesFollowEachOtherNewestFirst)
{
    ReadingStore store(shared, 100);
    EXPECT_TRUE(store.history(2).readings.empty());
    save(store, {"/a.pdf", "/b.pdf", "/c.pdf", "/d.pdf", "/e.pdf"});

    HistoryPage page = store.history(2);
    EXPECT_EQ(paths_of(page), (Paths{"/e.pdf", "/d.pdf"}));
    EXPECT_TRUE(page.more);
    // A file saved again meanwhile moves to the front and is not met again further on.
    save(store, {"/b.pdf"});
    page = store.history(2, page.readings.back().place);
    EXPECT_EQ(paths_of(page), (Paths{"/c.pdf", "/a.pdf"}));
    EXPECT_FALSE(page.more);
    EXPECT_EQ(paths_of(store.history(5)), (Paths{"/b.pdf", "/e.pdf", "/d.pdf", "/c.pdf", "/a.pdf"}));
    EXPECT_FALSE(store.history(5).more);
    EXPECT_TRUE(store.history(4).more);
    EXPECT_TRUE(store.history(3, 1).readings.empty());
}

}  // namespace
}  // namespace qm::reading
