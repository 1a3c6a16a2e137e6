/*
 * Checks the lower-case keys that names are sorted by, and the pruning and ordering of a library's
 * tree. The trees are written as JSON, added to a CompactLibrary in the order given, put through
 * prune_and_order, and turned into a short text such as "A[B[x.pdf]]" for comparison. Tables of
 * cases fix the expected result with one thread. Generated trees then check that four threads give
 * the same result as one.
 */
#include "library/tree_order.h"

#include "library/compact_library.h"

#include "tests/library/library_text.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qm::library {
namespace {

struct LowerCase : testing::Named {
    std::string text;
    std::string key;
};

class LowerCaseKeys : public ::testing::TestWithParam<LowerCase> {};

TEST_P(LowerCaseKeys, FullDefaultLowerCase)
{
    EXPECT_EQ(lower_case_key(GetParam().text), GetParam().key);
}

// A capital sigma depends on its place: in "ΣΟΣ ΑΣΑ" the one ending a word becomes ς and the
// others σ. İ becomes two code points, i and a combining dot, so a key can be longer than its
// text. In the last case the byte \xff is copied as it is, and the sigma after it becomes σ, not
// the final form.
INSTANTIATE_TEST_SUITE_P(
    Library, LowerCaseKeys,
    ::testing::Values(LowerCase{{"ascii"}, "Hello World.PDF", "hello world.pdf"},
                      LowerCase{{"dotted_capital_i_becomes_two"}, "İstanbul", "i\u0307stanbul"},
                      LowerCase{{"final_sigma"}, "ΟΔΟΣ", "οδος"},
                      LowerCase{{"sigma_inside_a_word"}, "ΣΟΣ ΑΣΑ", "σος ασα"},
                      LowerCase{{"hebrew_has_no_case"}, "ספר תורה", "ספר תורה"},
                      LowerCase{{"sharp_s_stays"}, "Straße", "straße"},
                      LowerCase{{"cyrillic"}, "КНИГА", "книга"},
                      LowerCase{{"outside_the_basic_plane"}, "\U00010400", "\U00010428"},
                      LowerCase{{"not_utf8_passes_through"}, "A\xffΣ", "a\xffσ"}),
    testing::case_name);

// Called with a name alone it makes an empty folder, the kind that pruning must remove.
Json folder(const std::string& name, Json children = Json::array())
{
    return Json{{"name", name}, {"type", "folder"}, {"children", std::move(children)}};
}

Json file(const std::string& name)
{
    return Json{{"name", name}, {"type", "file"}, {"path", "/x/" + name}};
}

// The library holding `children` below its root, as a scan would add them; every
// file lies in the place "/x/".
void add_children(CompactLibrary& library, uint32_t parent, const Json& children, uint32_t place)
{
    // Children are added in the order of the list, which the case of equal keys depends on.
    for (const Json& child : children) {
        const std::string& name = child["name"].get_ref<const std::string&>();
        if (child["type"] == "file") {
            library.add_file(parent, name, place);
        } else {
            add_children(library, library.child_folder(parent, name), child["children"], place);
        }
    }
}

CompactLibrary library_of(const Json& children)
{
    CompactLibrary library;
    // The place is added once and its number is handed down through the recursion, so the files
    // share it.
    add_children(library, CompactLibrary::root, children, library.add_place("/x/", "x"));
    return library;
}

std::string ordered_tree_text(const Json& children, unsigned threads)
{
    // prune_and_order changes the library in place, so each call builds a new one and two calls on
    // the same children do not affect each other.
    CompactLibrary library = library_of(children);
    library.prune_and_order(threads);
    return testing::tree_text(testing::library_value(library)["tree"]);
}

struct PruneCase : testing::Named {
    Json children;
    std::string after;
};

class PruneCases : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneCases, PrunesAndOrders)
{
    EXPECT_EQ(ordered_tree_text(GetParam().children, 1), GetParam().after);
}

// A folder is dropped when no file lies anywhere below it: once B goes, A is empty and goes too.
// Names compare character by character, so "10.pdf" comes before "2.pdf" because 1 is less than 2.
// The three spellings of doc.pdf have one key and keep the order they were added in. In UTF-16,
// U+10428 begins with the unit D801, which is below FF41, so comparing units would reverse the
// code point case.
INSTANTIATE_TEST_SUITE_P(
    Library, PruneCases,
    ::testing::Values(
        PruneCase{{"nothing"}, Json::array(), ""},
        PruneCase{{"folder_holding_only_an_empty_folder"}, Json::array({folder("A", Json::array({folder("B")}))}), ""},
        PruneCase{{"folder_holding_a_folder_with_a_file"},
                  Json::array({folder("A", Json::array({folder("B", Json::array({file("x.pdf")}))}))}), "A[B[x.pdf]]"},
        PruneCase{{"folders_before_files"},
                  Json::array({file("b.pdf"), file("A.pdf"), folder("c", Json::array({file("z.pdf")}))}),
                  "c[z.pdf] A.pdf b.pdf"},
        PruneCase{{"numbers_by_character"}, Json::array({file("2.pdf"), file("10.pdf")}), "10.pdf 2.pdf"},
        PruneCase{{"equal_keys_stay_in_order"},
                  Json::array({file("doc.pdf"), file("Doc.pdf"), file("DOC.pdf"), file("a.pdf")}),
                  "a.pdf doc.pdf Doc.pdf DOC.pdf"},
        PruneCase{{"hebrew_after_latin_and_digits"}, Json::array({file("ספר.pdf"), file("z.pdf"), file("1.pdf")}),
                  "1.pdf z.pdf ספר.pdf"},
        // By code point, not by UTF-16 unit: U+FF21 comes before U+10400.
        PruneCase{{"code_point_order"}, Json::array({file("\U00010428.pdf"), file("\uFF41.pdf")}),
                  "\uFF41.pdf \U00010428.pdf"},
        // As "ας" the folder sorts before "ας!"; lower-cased simply, as "ασ", it would follow it.
        PruneCase{{"final_sigma_in_the_key"}, Json::array({folder("ας!", Json::array({file("x.pdf")})),
                                                          folder("ΑΣ", Json::array({file("y.pdf")}))}),
                  "ΑΣ[y.pdf] ας![x.pdf]"},
        PruneCase{{"empty_sibling_dropped_in_place"},
                  Json::array({folder("B", Json::array({file("b.pdf")})), folder("Empty"), folder("A", Json::array({file("a.pdf")}))}),
                  "A[a.pdf] B[b.pdf]"}),
    testing::case_name);

// A tree of folders, some empty, with files of mixed names, the same for every seed.
Json generated_tree(unsigned& seed, int depth)
{
    // The comma first advances the seed, then yields its bits 16 to 30, a number from 0 to 32767.
    // The arithmetic is unsigned, so overflow wraps and is well defined.
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    // "A.pdf" and "a.pdf" share a key, and a name can be drawn twice, so the trees also test the
    // order of equal keys. The draws below use % 8, the length of this list.
    const char* names[] = {"b.pdf", "A.pdf", "ספר.pdf", "Ωmega.pdf", "a.pdf", "10.pdf", "2.pdf", "İz.pdf"};
    Json children = Json::array();
    // Between 0 and 5 children are made; 0 is what leaves a folder empty.
    for (unsigned k = next() % 6; k > 0; --k) {
        // At depth 0 only files are made, which ends the recursion.
        if (depth > 0 && next() % 2) {
            children.push_back(folder(names[next() % 8], generated_tree(seed, depth - 1)["children"]));
        } else {
            children.push_back(file(names[next() % 8]));
        }
    }
    return folder("root", std::move(children));
}

TEST(PruneEmptyFolders, InParallelGivesTheSameTree)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // The generator changes its seed, so it works on a copy and the loop and the message keep
        // the original.
        unsigned state = seed;
        // The tree is built once and given to both runs, so only the number of threads differs
        // between them. From depth 5, folders can nest five deep.
        const Json children = generated_tree(state, 5)["children"];
        EXPECT_EQ(ordered_tree_text(children, 4), ordered_tree_text(children, 1)) << "seed " << seed;
    }
}

}  // namespace
}  // namespace qm::library
