/*
 * Builds small libraries through the adding calls of CompactLibrary and checks the JSON they give:
 * the folder tree, the flat list and the length announced for the answer. A file is added by the
 * numbers of its folder and its place, so both must exist before it. The text helpers shorten the
 * JSON to one line, a folder's children in brackets, so a single comparison covers content and
 * order. Each test fills a library of its own.
 */
#include "library/compact_library.h"
#include "tests/library/library_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::library {
namespace {

using testing::flat_text;
using testing::library_value;
using testing::tree_text;

TEST(CompactLibrary, ChildFolderReusesTheFolderOfThatNameAndAddFolderNever)
{
    CompactLibrary library;
    const uint32_t a = library.child_folder(CompactLibrary::root, "A");
    EXPECT_EQ(library.child_folder(CompactLibrary::root, "A"), a);
    EXPECT_NE(library.child_folder(CompactLibrary::root, "a"), a) << "names are compared exactly";
    const uint32_t second_a = library.add_folder(CompactLibrary::root, "A");
    EXPECT_NE(second_a, a);
    EXPECT_EQ(library.child_folder(CompactLibrary::root, "A"), a) << "the first of that name";
    const uint32_t place = library.add_place("/r/A/", "A");
    // The second "A" is filled first. Since x.pdf still shows up in the last folder and y.pdf in
    // the first, the numbers tell the two apart where their names cannot.
    library.add_file(second_a, "x.pdf", place);
    library.add_file(a, "y.pdf", place);
    EXPECT_EQ(tree_text(library_value(library)["tree"]), "A[y.pdf] a[] A[x.pdf]");
}

// A stored library gives its tree and its flat list apart, and neither half adds to the other.
TEST(CompactLibrary, TreeFilesAndFlatEntriesAddApart)
{
    CompactLibrary library;
    const uint32_t folder = library.child_folder(CompactLibrary::root, "l");
    library.add_tree_file(folder, "tree only.pdf", library.add_place("/l/", ""));
    // A place joins a path prefix to a folder name. The entry's path is the prefix and the file
    // name put together, "/m/" and "flat only.pdf", while "m" is the folder shown for it.
    library.add_flat_entry("flat only.pdf", library.add_place("/m/", "m"));
    // add_file feeds both halves, which is why both.pdf turns up in the tree and in the flat list.
    library.add_file(folder, "both.pdf", library.add_place("/l/", "l"));
    const Json value = library_value(library);
    EXPECT_EQ(tree_text(value["tree"]), "l[tree only.pdf both.pdf]");
    EXPECT_EQ(flat_text(value["flat"]), "m:flat only.pdf l:both.pdf");
    EXPECT_EQ(value["flat"][0]["p"], "/m/flat only.pdf");
}

TEST(CompactLibrary, PruningDropsEmptyFoldersAndOrdersChildren)
{
    CompactLibrary library;
    const uint32_t omega = library.child_folder(CompactLibrary::root, "Ωmega");
    const uint32_t in_omega = library.add_place("/lib/Ωmega/", "Ωmega");
    // Added out of order on purpose. Compared without lower-casing, "Tab.pdf" would come before
    // "after.pdf", as capital letters have the smaller code points.
    for (const char* name : {"ספר.pdf", "Tab.pdf", "Ἀρχή.pdf", "after.pdf"}) {
        library.add_file(omega, name, in_omega);
    }
    library.add_file(CompactLibrary::root, "top.pdf", library.add_place("/lib/", "lib"));
    const uint32_t control = library.child_folder(CompactLibrary::root, "ctl");
    library.add_file(control, "x.pdf", library.add_place("/lib/ctl/", "ctl"));
    // Pruning must work from the bottom up: "empty" holds nothing but "emptier" and becomes empty
    // once that is gone. "ctl" stays because of x.pdf.
    library.child_folder(library.child_folder(control, "empty"), "emptier");
    library.child_folder(CompactLibrary::root, "Empty too");

    library.prune_and_order(4);
    const Json value = library_value(library);
    // Folders first, then files, each by their lower-cased names, which compare by code
    // point: Hebrew before Greek Extended.
    EXPECT_EQ(tree_text(value["tree"]), "ctl[x.pdf] Ωmega[after.pdf Tab.pdf ספר.pdf Ἀρχή.pdf] top.pdf");
    // The flat list keeps the order in which the files were added.
    EXPECT_EQ(flat_text(value["flat"]), "Ωmega:ספר.pdf Ωmega:Tab.pdf Ωmega:Ἀρχή.pdf Ωmega:after.pdf lib:top.pdf ctl:x.pdf");
}

// The length measured while ordering is forgotten by any change after it.
TEST(CompactLibrary, AnswerLengthFollowsChangesAfterOrdering)
{
    // The reference is the length of the text really written, which answer_length must equal
    // without being given that text.
    const auto answer_size = [](const CompactLibrary& library) {
        std::string text;
        library.write_text(text, JsonStyle::Answer);
        return text.size();
    };
    // One entry for each way to change a library. Even a folder without files lengthens the
    // answer, so the last two count as well.
    const std::vector<void (*)(CompactLibrary&)> changes = {
        [](CompactLibrary& library) { library.add_file(CompactLibrary::root, "b.pdf", 0); },
        [](CompactLibrary& library) { library.add_tree_file(CompactLibrary::root, "b.pdf", 0); },
        [](CompactLibrary& library) { library.add_flat_entry("b.pdf", 0); },
        [](CompactLibrary& library) { library.add_folder(CompactLibrary::root, "B"); },
        [](CompactLibrary& library) { library.child_folder(CompactLibrary::root, "B"); },
    };
    for (size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE(k);
        CompactLibrary library;
        library.add_file(CompactLibrary::root, "a.pdf", library.add_place("/", ""));
        library.prune_and_order(2);
        // Asked once before the change too, so that a length kept from ordering is known to be
        // right before it has to be given up.
        EXPECT_EQ(library.answer_length(), answer_size(library));
        changes[k](library);
        EXPECT_EQ(library.answer_length(), answer_size(library));
    }
}

}  // namespace
}  // namespace qm::library
