// A folder tree far deeper than any thread's stack could walk by recursion, and whose
// bottom lies far beyond the longest path the system opens: the scan, the library's
// forms and the program itself must all come through it.

#include "library/index_loader.h"
#include "library/listing_pool.h"
#include "library/packed_library.h"
#include "library/scan.h"

#include "tests/library/in_a_child.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qm::library {
namespace {

using namespace std::chrono_literals;
using qm::testing::in_a_child;
using qm::testing::TempDir;

constexpr size_t chain_depth = 60000;
constexpr const char* bottom_file = "bottom.pdf";

[[noreturn]] void fail(const char* call)
{
    throw std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

// What lies beside each folder of a chain.
enum class Beside { Nothing, FolderWithAFile };

// A chain of folders named "d", `depth` deep, below `top`, with one PDF file at its
// bottom and, when asked, a folder "s" holding a.pdf beside each "d"; made and removed
// through descriptors, since its paths are too long to open.
class FolderChain {
public:
    FolderChain(std::filesystem::path top, size_t depth, Beside beside = Beside::Nothing)
        : top_(std::move(top)), depth_(depth), beside_(beside)
    {
        int folder = open_top();
        for (size_t k = 0; k < depth_; ++k) {
            if (::mkdirat(folder, "d", 0755) != 0) {
                fail("mkdirat");
            }
            if (beside_ == Beside::FolderWithAFile) {
                if (::mkdirat(folder, "s", 0755) != 0) {
                    fail("mkdirat");
                }
                int sibling = down(::dup(folder), "s");
                make_file(sibling, "a.pdf");
                ::close(sibling);
            }
            folder = down(folder, "d");
        }
        make_file(folder, bottom_file);
        ::close(folder);
    }

    ~FolderChain()
    {
        try {
            int folder = open_top();
            for (size_t k = 0; k < depth_; ++k) {
                folder = down(folder, "d");
            }
            ::unlinkat(folder, bottom_file, 0);
            for (size_t k = 0; k < depth_; ++k) {
                int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(folder);
                if (parent < 0) {
                    return;
                }
                ::unlinkat(parent, "d", AT_REMOVEDIR);
                if (beside_ == Beside::FolderWithAFile) {
                    int sibling = down(::dup(parent), "s");
                    ::unlinkat(sibling, "a.pdf", 0);
                    ::close(sibling);
                    ::unlinkat(parent, "s", AT_REMOVEDIR);
                }
                folder = parent;
            }
            ::close(folder);
        } catch (const std::runtime_error&) {
        }
    }

    // The bottom folder's path, the top's followed by "/d" for each level.
    std::string bottom_path() const
    {
        std::string path = top_.string();
        path.reserve(path.size() + 2 * depth_);
        for (size_t k = 0; k < depth_; ++k) {
            path += "/d";
        }
        return path;
    }

private:
    int open_top() const
    {
        int folder = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            fail("open");
        }
        return folder;
    }

    // The subfolder `name` of `folder`, which is closed.
    static int down(int folder, const char* name)
    {
        int below = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        if (below < 0) {
            fail("openat");
        }
        return below;
    }

    static void make_file(int folder, const char* name)
    {
        int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0) {
            fail("openat");
        }
        ::close(file);
    }

    std::filesystem::path top_;
    size_t depth_;
    Beside beside_;
};

// The chain is made once for every test here: it takes a few seconds.
class DeepTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        temp_ = new TempDir;
        chain_ = new FolderChain(temp_->make_folder("root"), chain_depth);
    }
    static void TearDownTestSuite()
    {
        delete chain_;
        delete temp_;
    }
    static std::string root() { return (temp_->path() / "root").string(); }
    static std::string bottom_file_path() { return chain_->bottom_path() + "/" + bottom_file; }

    static TempDir* temp_;
    static FolderChain* chain_;
};

TempDir* DeepTree::temp_ = nullptr;
FolderChain* DeepTree::chain_ = nullptr;

std::string text_of(const CompactLibrary& library, JsonStyle style)
{
    std::string text;
    library.write_text(text, style);
    return text;
}

TEST_F(DeepTree, ScanListsTheFileAtTheBottomWithItsFullPath)
{
    ASSERT_GT(bottom_file_path().size(), size_t{PATH_MAX});
    ScanResult result = scan_library({root()});
    const CompactLibrary& library = result.library;
    EXPECT_EQ(result.total_files, 1);
    ASSERT_EQ(library.flat().size(), 1u);
    const auto& entry = library.flat()[0];
    const auto& place = library.places()[entry.place];
    EXPECT_EQ(entry.name, bottom_file);
    EXPECT_EQ(std::string(place.prefix) + std::string(entry.name), bottom_file_path());
    EXPECT_EQ(place.folder_name, "d");
    // The root node and one folder a level, each holding the next.
    ASSERT_EQ(library.folders().size(), chain_depth + 1);
    for (const auto& folder : library.folders()) {
        ASSERT_EQ(folder.children.size(), 1u);
    }
    EXPECT_EQ(result.skipped.files + result.skipped.folders, 0);
}

// What the index file and the answers are made from, and the index file read back in
// its own form and in another spelling.
TEST_F(DeepTree, EveryFormOfTheLibraryComesThrough)
{
    ScanResult result = scan_library({root()});
    const std::string answer = text_of(result.library, JsonStyle::Answer);
    EXPECT_EQ(result.library.answer_length(), answer.size());
    EXPECT_NE(answer.find(bottom_file_path()), std::string::npos);

    const std::string file = text_of(result.library, JsonStyle::File);
    // Another spelling at every level: the reader follows it token by token, all the way down.
    const std::string_view children = R"("children": [)";
    std::string respelled;
    size_t from = 0;
    for (size_t at; (at = file.find(children, from)) != std::string::npos; from = at + children.size()) {
        respelled.append(file, from, at - from).append("\"children\":\n[ ");
    }
    respelled.append(file, from);
    for (const std::string& text : {file, respelled}) {
        auto loaded = load_library(text);
        ASSERT_TRUE(loaded.has_value());
        ASSERT_TRUE(loaded->is_compact());
        std::string loaded_answer;
        loaded->write_text(loaded_answer, JsonStyle::Answer);
        EXPECT_TRUE(loaded_answer == answer);
    }

    auto packed = packed_library(result.library);
    ASSERT_TRUE(packed.has_value());
    uint32_t nodes = 0;
    std::memcpy(&nodes, packed->data() + 8, 4);
    EXPECT_EQ(nodes, chain_depth + 2);  // the root, the folders and the file
}

// The peak of a process's resident memory (VmHWM), in bytes.
std::optional<size_t> peak_resident_bytes(const std::string& status_file)
{
    std::ifstream status(status_file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            std::istringstream fields(line.substr(6));
            size_t kib = 0;
            fields >> kib;
            return kib * 1024;
        }
    }
    return std::nullopt;
}

TEST_F(DeepTree, MemoryGrowsWithTheTreeNotWithItsPaths)
{
    const auto peak = in_a_child([] {
        ScanResult result = scan_library({root()});
        std::string out;
        result.library.write_text(out, JsonStyle::Answer, [](std::string& text) {
            text.clear();
            return true;
        });
        return std::to_string(peak_resident_bytes("/proc/self/status").value_or(0));
    });
    ASSERT_TRUE(peak.has_value()) << "the scanning child failed";
    // Copying the path at every level would take gigabytes here.
    EXPECT_LT(std::stoull(*peak), size_t{160} << 20);
    std::cout << "peak resident memory of a scan of " << chain_depth << " levels: " << (std::stoull(*peak) >> 20)
              << " MiB\n";
}

// A folder with files beside every folder of a deep chain: each level's listing is
// still to be walked when the walk comes back up, and yet the walk keeps only a few
// folders open, so a small limit on open files leaves nothing out.
TEST(DeepComb, FewFoldersOpenAtOnce)
{
    constexpr size_t depth = 3000;
    TempDir temp;
    FolderChain comb(temp.make_folder("root"), depth, Beside::FolderWithAFile);
    const auto found = in_a_child([&] {
        const rlimit limit{128, 128};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("setrlimit failed");
        }
        ScanResult result = scan_library({(temp / "root").string()});
        return std::to_string(result.total_files);
    });
    ASSERT_TRUE(found.has_value()) << "the scanning child failed";
    EXPECT_EQ(*found, std::to_string(depth + 1));
}

// Many folders side by side where the reading ahead ends, each with a subfolder below:
// none of them may keep a folder open while it waits for the walk.
TEST(DeepComb, AWideLevelWhereReadingAheadEnds)
{
    constexpr int wide = 400;
    TempDir temp;
    for (size_t depth : {read_ahead_depth - 1, read_ahead_depth}) {
        std::string top = "root" + std::to_string(depth);
        for (size_t k = 1; k < depth; ++k) {
            top += "/d";
        }
        for (int k = 0; k < wide; ++k) {
            temp.write(top + "/w" + std::to_string(k) + "/below/a.pdf");
        }
    }
    const auto found = in_a_child([&] {
        const rlimit limit{128, 128};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("setrlimit failed");
        }
        const std::vector<std::string> roots{(temp / ("root" + std::to_string(read_ahead_depth - 1))).string(),
                                             (temp / ("root" + std::to_string(read_ahead_depth))).string()};
        return std::to_string(scan_library(roots).total_files);
    });
    ASSERT_TRUE(found.has_value()) << "the scanning child failed";
    EXPECT_EQ(*found, std::to_string(2 * wide));
}

// The real program, started on a data folder that names the chain as its one root.
class DeepTreeProgram : public DeepTree {
protected:
    std::unique_ptr<qm::testing::ChildProcess> start()
    {
        auto child = std::make_unique<qm::testing::ChildProcess>(
            qm::testing::program_path(), std::vector<std::string>{},
            qm::testing::program_environment(data.path()));
        EXPECT_TRUE(qm::testing::wait_for_port(5000, 10s));
        return child;
    }

    static httplib::Client client()
    {
        httplib::Client client("127.0.0.1", 5000);
        client.set_read_timeout(60s);
        return client;
    }

    TempDir data;
};

TEST_F(DeepTreeProgram, ScansAnswersAndReadsItsIndexFileAgain)
{
    data.write("Quillmere_Data/config.json", json_text(Json{{"root_paths", Json::array({root()})}}, JsonStyle::File));
    {
        auto program = start();
        auto cli = client();
        auto started = cli.Get("/start_scan");
        ASSERT_TRUE(started);
        ASSERT_NE(started->body.find("started"), std::string::npos);
        for (int k = 0;; ++k) {
            ASSERT_LT(k, 600) << "the scan did not finish";
            cli.Get("/heartbeat");
            auto progress = cli.Get("/progress");
            ASSERT_TRUE(progress) << "the program ended while scanning";
            if (Json::parse(progress->body)["done"] == true) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        for (const char* route : {"/get_result", "/get_library"}) {
            auto answer = cli.Get(route);
            ASSERT_TRUE(answer) << route;
            EXPECT_EQ(answer->status, 200) << route;
        }
        auto result = cli.Get("/get_result");
        ASSERT_TRUE(result);
        EXPECT_NE(result->body.find(bottom_file_path()), std::string::npos);
        // The index file is written after the result is published.
        for (int k = 0; k < 100 && !std::filesystem::exists(data / "Quillmere_Data/file_index.json"); ++k) {
            std::this_thread::sleep_for(100ms);
        }
        const auto peak = peak_resident_bytes("/proc/" + std::to_string(program->pid()) + "/status");
        ASSERT_TRUE(peak.has_value());
        EXPECT_LT(*peak, size_t{160} << 20);
        std::cout << "peak resident memory of the program after the scan: " << (*peak >> 20) << " MiB\n";
    }
    auto program = start();
    auto result = client().Get("/get_result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_NE(result->body.find(bottom_file_path()), std::string::npos);
}

}  // namespace
}  // namespace qm::library
