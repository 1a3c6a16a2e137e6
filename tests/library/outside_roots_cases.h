#pragma once
// The rows that a store's prune_outside keeps, for the roots that remain once some are
// removed: the table the cover store's and the text store's tests share.

#include "tests/support/case_name.h"

#include <set>
#include <string>
#include <vector>

namespace qm::testing {

// The files saved in each case's store before the prune.
inline const std::vector<std::string> saved_before_the_prune = {"/books/a.pdf", "/books/sub/b.pdf", "/books2/c.pdf",
                                                                "/papers/d.pdf"};

struct OutsideRootsCase : Named {
    std::vector<std::string> roots;
    std::set<std::string> kept;
};

inline const OutsideRootsCase outside_roots_cases[] = {
    {{"one_root_removed"}, {"/books", "/books2"}, {"/books/a.pdf", "/books/sub/b.pdf", "/books2/c.pdf"}},
    {{"every_root_removed"}, {}, {}},
    {{"the_roots_written_otherwise"},
     {"/books/", "/x/../books2", "/papers//"},
     {"/books/a.pdf", "/books/sub/b.pdf", "/books2/c.pdf", "/papers/d.pdf"}},
    {{"a_root_that_another_begins_as"}, {"/books", "/papers"}, {"/books/a.pdf", "/books/sub/b.pdf", "/papers/d.pdf"}},
    {{"a_folder_inside_a_root_left"}, {"/books/sub"}, {"/books/sub/b.pdf"}},
};

}  // namespace qm::testing
