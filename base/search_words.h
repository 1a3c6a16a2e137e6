#pragma once
// Words as text search compares them, the same for the text indexed and for the query.
//
// A word is a run of letters and digits; combining marks and format characters (soft
// hyphen, joiners, direction marks) inside it belong to it and fold to nothing. Its
// folded form is its letters lower-cased and decomposed for compatibility until that
// gives nothing new, without combining marks, so that Latin accents and Hebrew points
// and cantillation go, with the final sigma and the Hebrew final letters taken as their
// ordinary forms. Everything else separates words. The page folds by the same table
// (scripts/make-fold-table.py writes it for both: static/text.js).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// The words of a text in order. The text need not be well-formed UTF-8: ill-formed
// bytes separate words.
class WordReader {
public:
    explicit WordReader(std::string_view text) : text_(text) {}
    // Moves to the next word; false when there is none.
    bool next();
    // The word's folded form, valid until next().
    std::string_view folded() const { return folded_; }
    // Where the word lies in the text, in bytes: [begin, end).
    size_t begin() const { return begin_; }
    size_t end() const { return end_; }

private:
    std::string_view text_;
    size_t at_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::string folded_;
};

// Every folded word of `text`, one space between them.
std::string folded_words(std::string_view text);

// Where a folded Hebrew word may begin once the prefix letters written onto it are taken
// away: an optional ו, then an optional ש, כש, מש or לכש, then an optional ה, ב, כ, ל, מ
// or מה, at least one letter in all and two letters left after them. So והספר gives
// הספר and ספר, and שבספר gives בספר and ספר. The byte offsets of those rests, each
// once, in increasing order; none for a word that is not all Hebrew letters.
struct PrefixCuts {
    std::array<uint8_t, 8> at{};
    size_t count = 0;
};
PrefixCuts hebrew_prefix_cuts(std::string_view folded_word);
// Whether a folded word can be what hebrew_prefix_cuts leaves of a longer one: two
// Hebrew letters or more and nothing else.
bool may_follow_prefix(std::string_view folded_word);

}  // namespace qm
