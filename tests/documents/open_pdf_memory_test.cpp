// A large document goes out in pieces: the real program's resident memory stays
// flat while it sends one.

#include "base/paths.h"
#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace qm::testing {
namespace {

constexpr uint64_t file_size = 300ull << 20;
constexpr size_t allowed_growth = 16u << 20;

uint64_t fnv1a(uint64_t hash, const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    return hash;
}

constexpr uint64_t fnv_start = 14695981039346656037ull;

TEST(OpenPdfMemory, A300MegabyteFileLeavesResidentMemoryFlat)
{
    TempDir temp;
    const auto file = temp / "big.pdf";
    {
        // Mostly a hole, with marks spread through it so that misplaced pieces show.
        std::ofstream out(file, std::ios::binary);
        for (uint64_t at = 0; at < file_size; at += 37ull << 20) {
            out.seekp(static_cast<std::streamoff>(at));
            out << "%PDF piece at " << at;
        }
    }
    std::filesystem::resize_file(file, file_size);
    uint64_t expected_hash = fnv_start;
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            expected_hash = fnv1a(expected_hash, buffer.data(), static_cast<size_t>(in.gcount()));
        }
    }

    RunningProgram program;
    auto client = program.client();
    client.set_read_timeout(std::chrono::seconds(60));
    const std::string target = "/open_pdf?path=" + utf8_of(file);
    // The first answer settles the connection's thread and its read buffer.
    ASSERT_TRUE(client.Get(target, {{"Range", "bytes=0-4194303"}}));
    const auto before = resident_bytes(program.process().pid());
    ASSERT_TRUE(before);

    // The page's heartbeat: without it the program ends itself 20 seconds after its start,
    // which a slow client (this one under Wine) can take to receive the file.
    std::atomic<bool> received_all{false};
    std::thread heartbeat([&] {
        while (!received_all) {
            program.get("/heartbeat");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    uint64_t received = 0;
    uint64_t hash = fnv_start;
    size_t peak = *before;
    uint64_t next_look = 0;
    auto result = client.Get(target, [&](const char* data, size_t size) {
        hash = fnv1a(hash, data, size);
        received += size;
        if (received >= next_look) {
            next_look += 8u << 20;
            peak = std::max(peak, resident_bytes(program.process().pid()).value_or(0));
        }
        return true;
    });
    received_all = true;
    heartbeat.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(received, file_size);
    EXPECT_EQ(hash, expected_hash) << "the bytes differ";
    EXPECT_LT(peak - *before, allowed_growth) << "resident memory grew from " << *before << " to " << peak << " bytes";
    program.get("/shutdown");
}

}  // namespace
}  // namespace qm::testing
