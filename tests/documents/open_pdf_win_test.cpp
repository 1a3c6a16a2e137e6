// What only Windows has of opening a document: names its Win32 paths take for devices,
// paths past its old limit of 260 characters, and files another program holds without
// sharing them.
#include "base/paths.h"
#include "tests/documents/open_pdf_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/windows/raw_files_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qm::documents {
namespace {

struct NamedCase {
    std::string name;
    std::vector<std::string> folders;  // made in turn under the books folder
    std::string file;
};

std::ostream& operator<<(std::ostream& out, const NamedCase& c)
{
    return out << c.name << ": " << c.file;
}

class OpenPdfOnWindows : public OpenPdf, public ::testing::WithParamInterface<NamedCase> {
protected:
    testing::RawFiles raw;
};

TEST_P(OpenPdfOnWindows, ServesTheFileTheFolderLists)
{
    const auto& c = GetParam();
    std::filesystem::path folder = books;
    for (const auto& name : c.folders) {
        folder /= path_from_utf8(name);
        raw.make_folder(folder);
    }
    const std::filesystem::path file = folder / path_from_utf8(c.file);
    raw.write(file, content);
    // The page asks with the library's slashes.
    auto result = get(open_pdf_target(separators_as_slashes(utf8_of(file))));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body.substr(0, 200);
    EXPECT_TRUE(result->body == content) << "the bytes differ";
}

const std::string sixty(60, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPdfOnWindows,
    ::testing::Values(NamedCase{"console device name", {}, "CON.pdf"},
                      NamedCase{"null device name in lower case", {}, "nul.pdf"},
                      NamedCase{"serial port name", {}, "COM1.pdf"},
                      NamedCase{"device name in a folder of that name", {"AUX"}, "PRN.pdf"},
                      NamedCase{"past 260 characters", {sixty, sixty, sixty, sixty, sixty}, "deep.pdf"},
                      NamedCase{"past 260 characters in Hebrew", {"ספרים " + sixty, "תנך " + sixty, sixty, sixty, sixty},
                                "בראשית.pdf"}),
    testing::CaseName());

class OpenPdfHeldOnWindows : public OpenPdf {};

// A file another program holds without sharing is in use: the page is told so, and
// once the other program lets it go it opens.
TEST_F(OpenPdfHeldOnWindows, IsInUseUntilTheOtherProgramLetsItGo)
{
    const auto file = temp.write("books/held.pdf", content);
    const auto mark = temp / "held";
    testing::ChildProcess holder(QM_HOLD_UNSHARED, {utf8_of(file), utf8_of(mark)});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(mark)) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the other program never held the file";
        ASSERT_FALSE(holder.wait_for_exit(std::chrono::milliseconds(20))) << "the other program could not hold it";
    }
    auto held = get_file(file);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 409);
    EXPECT_EQ(held->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_EQ(Json::parse(held->body), (Json{{"status", "in_use"}}));

    holder.kill();
    ASSERT_TRUE(holder.wait_for_exit(std::chrono::seconds(60)));
    auto released = get_file(file);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, 200);
    EXPECT_TRUE(released->body == content) << "the bytes differ";
}

}  // namespace
}  // namespace qm::documents
