// The rule by which both systems' listings tell what the walk does with an entry that
// may stand for something else.
#include "platform/dir_scan.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

// Checks entry_kind from a table, with no file system involved: a row gives the form of a link and
// what it leads to, and the parameterized test compares the resulting kind with the row's. The
// name in the Named base labels the generated test through CaseName, so a new rule needs just a
// new row.
struct KindCase : testing::Named {
    LinkForm form;
    LinkTarget target;
    EntryKind kind;
};

class EntryKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(EntryKinds, FollowTheOneRule)
{
    EXPECT_EQ(entry_kind(GetParam().form, GetParam().target), GetParam().kind);
}

// In these rows a target that is not a folder gives File whatever the form. The form matters once
// the target is a folder: None gives Folder, Junction gives Junction, SymbolicLink gives
// FolderLink.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryKinds,
    ::testing::Values(KindCase{{"folder"}, LinkForm::None, LinkTarget::Folder, EntryKind::Folder},
                      KindCase{{"file"}, LinkForm::None, LinkTarget::Other, EntryKind::File},
                      KindCase{{"junction to a folder is walked"}, LinkForm::Junction, LinkTarget::Folder,
                               EntryKind::Junction},
                      KindCase{{"dangling junction is a file"}, LinkForm::Junction, LinkTarget::Nothing,
                               EntryKind::File},
                      KindCase{{"symbolic link to a folder is neither"}, LinkForm::SymbolicLink, LinkTarget::Folder,
                               EntryKind::FolderLink},
                      KindCase{{"symbolic link to a file is a file"}, LinkForm::SymbolicLink, LinkTarget::Other,
                               EntryKind::File},
                      KindCase{{"dangling symbolic link is a file"}, LinkForm::SymbolicLink, LinkTarget::Nothing,
                               EntryKind::File}),
    testing::CaseName());

}  // namespace
}  // namespace qm::platform
