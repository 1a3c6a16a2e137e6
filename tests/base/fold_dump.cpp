// Writes the program's search fold of every code point into the file named by its
// argument, for the page's test that the page folds alike (tests/page/fold.test.mjs).
// One line for each code point that belongs to a word: its number in hexadecimal, a
// space, and its folded form in UTF-8 (empty for a mark or format character, which a
// word keeps and which folds to nothing). A code point without a line separates words.
// A code point that is neither gives a line with "?" instead, which fails the test.

#include "base/search_words.h"
#include "base/utf8.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fold_dump FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        // Between two letters, a word character joins them into one word with its form
        // between theirs, a joiner into one word with nothing between, a separator
        // leaves them two words.
        // A surrogate gets the bytes it would have, which are ill-formed.
        char between[6] = {'a'};
        char* const end = qm::write_utf8(between + 1, code_point);
        *end = 'b';
        const std::string words = qm::folded_words(std::string_view(between, end + 1 - between));
        if (words == "a b") {
            continue;
        }
        if (words.size() < 2 || words.front() != 'a' || words.back() != 'b' || words.find(' ') != std::string::npos) {
            out << std::hex << static_cast<unsigned long>(code_point) << " ?\n";
            continue;
        }
        out << std::hex << static_cast<unsigned long>(code_point) << ' ' << words.substr(1, words.size() - 2) << '\n';
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "fold_dump: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
