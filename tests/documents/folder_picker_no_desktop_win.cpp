// "/browse_folder" where no dialog can be shown: a process whose window station is
// not visible (a service's, a session without a desktop) gets a cancel.

#include "tests/support/test_server.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace qm::documents {
namespace {

class BrowseFolderWithoutDesktop : public testing::ServerTest {};

TEST_F(BrowseFolderWithoutDesktop, AnswersCancelled)
{
    // A window station made by a process is never visible; the test process moves
    // to one of its own, and back when done.
    const HWINSTA visible = ::GetProcessWindowStation();
    const HWINSTA hidden = ::CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(::SetProcessWindowStation(hidden));
    const Json answer = get_json("/browse_folder");
    ::SetProcessWindowStation(visible);
    ::CloseWindowStation(hidden);
    EXPECT_EQ(answer, Json({{"status", "cancelled"}}));
}

}  // namespace
}  // namespace qm::documents
