// Writes the program's limits that the page keeps to, as the program was compiled with
// them, into the file named by its argument: one "name value" line each. The page's test
// (tests/page/limits.test.mjs) compares them with the page's copy the build generates.

#include "library/cover_store.h"
#include "library/page_text_routes.h"
#include "library/page_texts.h"
#include "reading/reading_routes.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_limits_dump FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << "max_cover_bytes " << qm::library::max_cover_bytes << '\n'
        << "max_page_text_bytes " << qm::library::max_page_text_bytes << '\n'
        << "max_file_pages " << qm::library::max_file_pages << '\n'
        << "max_piece_pages " << qm::library::max_piece_pages << '\n'
        << "max_piece_text_bytes " << qm::library::max_piece_text_bytes << '\n'
        << "max_history_limit " << qm::reading::max_history_limit << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "page_limits_dump: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
