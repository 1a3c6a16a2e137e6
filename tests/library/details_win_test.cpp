// The details pass on what only Windows has: files named as its devices and files deeper
// than 260 characters, which the scan finds and the details must see too, or their
// covers are never settled.
#include "tests/library/details_fixture.h"
#include "tests/windows/raw_files_win.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::library {
namespace {

class DetailsOnWindows : public testing::LibraryServerTest {
protected:
    testing::RawFiles raw;
};

TEST_F(DetailsOnWindows, SeeDeviceNamesAndDeepFiles)
{
    const auto books = temp.make_folder("books");
    raw.write(books / "CON.pdf", "console");
    auto deep = books;
    for (int i = 0; i < 5; ++i) {
        deep /= std::string(60, static_cast<char>('a' + i));
        raw.make_folder(deep);
    }
    raw.write(deep / "deep.pdf", "deeper");
    set_roots({"books"});
    scan();

    const Json details = get_json("/file_details");
    const Json flat = get_json("/get_result")["flat"];
    ASSERT_EQ(details["state"], "ready");
    ASSERT_EQ(flat.size(), 2u);
    for (size_t i = 0; i < flat.size(); ++i) {
        const std::string name = flat[i]["n"];
        EXPECT_EQ(details["size"][i], name == "CON.pdf" ? 7 : 6) << name;
        // Wine keeps no online-only mark: none here.
    }
    EXPECT_EQ(details["online_only"], Json::array());
}

}  // namespace
}  // namespace qm::library
