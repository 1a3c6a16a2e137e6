// The words of a text as search takes them: where they lie, how they fold, and which
// Hebrew prefix letters come off.

#include "base/search_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

struct Word {
    std::string folded;
    size_t begin;
    size_t end;
    friend bool operator==(const Word&, const Word&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Word& w)
    {
        return out << '"' << w.folded << "\" [" << w.begin << ", " << w.end << ")";
    }
};

std::vector<Word> words_of(std::string_view text)
{
    std::vector<Word> words;
    WordReader reader(text);
    while (reader.next()) {
        words.push_back({std::string(reader.folded()), reader.begin(), reader.end()});
    }
    return words;
}

struct WordsCase {
    const char* text;
    std::vector<Word> words;
};

TEST(SearchWords, LieWhereTheyAreWrittenAndFold)
{
    const WordsCase cases[] = {
        {"", {}},
        {" ,.!? ", {}},
        {"Hello, World", {{"hello", 0, 5}, {"world", 7, 12}}},
        {"R\u00C9SUM\u00C9 na\u0131ve", {{"resume", 0, 8}, {"na\u0131ve", 9, 15}}},
        // A decomposed accent stays inside its word and goes.
        {"cafe\u0301s", {{"cafes", 0, 7}}},
        // Points and cantillation inside the word, a final letter, maqaf and sof pasuq between words.
        {"\u05D1\u05BC\u05B0\u05E8\u05B5\u0591\u05D0\u05E9\u05B4\u05C1\u05D9\u05EA\u05BE\u05E1\u05D5\u05E3\u05C3",
         {{"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", 0, 24}, {"\u05E1\u05D5\u05E4", 26, 32}}},
        {"\u05DA\u05DD\u05DF\u05E3\u05E5", {{"\u05DB\u05DE\u05E0\u05E4\u05E6", 0, 10}}},
        // Geresh and gershayim separate, as punctuation does.
        {"\u05E6\u05D4\u05F4\u05DC", {{"\u05E6\u05D4", 0, 4}, {"\u05DC", 6, 8}}},
        // A soft hyphen and a joiner inside a word belong to it.
        {"co\u00ADop\u200Deration", {{"cooperation", 0, 16}}},
        // Compatibility forms: a ligature, a full-width letter, a presentation form with dagesh.
        {"\uFB01ne \uFF21 \uFB35", {{"fine", 0, 5}, {"a", 6, 9}, {"\u05D5", 10, 13}}},
        {"\u2167 \u00BD", {{"viii", 0, 3}, {"12", 4, 6}}},
        {"\u03A3\u039F\u03A6\u039F\u03A3 \u03C3\u03BF\u03C6\u03BF\u03C2", {{"\u03C3\u03BF\u03C6\u03BF\u03C3", 0, 10},
                                                                          {"\u03C3\u03BF\u03C6\u03BF\u03C3", 11, 21}}},
        {"x2 3.14", {{"x2", 0, 2}, {"3", 3, 4}, {"14", 5, 7}}},
        // A mark after a separator belongs to no word; ill-formed bytes separate.
        {"\u0301a\xFF" "b\xE2\x82", {{"a", 2, 3}, {"b", 4, 5}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words_of(c.text), c.words) << c.text;
    }
    EXPECT_EQ(folded_words("\u05D4\u05B7\u05E1\u05BC\u05B5\u05E4\u05B6\u05E8  Caf\u00E9!"),
              "\u05D4\u05E1\u05E4\u05E8 cafe");
}

struct CutsCase {
    const char* word;  // folded
    std::vector<std::string> rests;
};

std::vector<std::string> rests_of(std::string_view word)
{
    std::vector<std::string> rests;
    const PrefixCuts cuts = hebrew_prefix_cuts(word);
    for (size_t k = 0; k < cuts.count; ++k) {
        rests.emplace_back(word.substr(cuts.at[k]));
    }
    return rests;
}

TEST(HebrewPrefixCuts, TakeAwayTheLettersWrittenOntoAWord)
{
    const CutsCase cases[] = {
        {"\u05E1\u05E4\u05E8", {}},                                            // ספר
        {"\u05D5\u05D4\u05E1\u05E4\u05E8", {"\u05D4\u05E1\u05E4\u05E8", "\u05E1\u05E4\u05E8"}},  // והספר
        {"\u05D1\u05E1\u05E4\u05E8", {"\u05E1\u05E4\u05E8"}},                  // בספר
        {"\u05E9\u05D1\u05E1\u05E4\u05E8", {"\u05D1\u05E1\u05E4\u05E8", "\u05E1\u05E4\u05E8"}},  // שבספר
        // וכשהספר; ו and the preposition כ give שהספר too.
        {"\u05D5\u05DB\u05E9\u05D4\u05E1\u05E4\u05E8",
         {"\u05DB\u05E9\u05D4\u05E1\u05E4\u05E8", "\u05E9\u05D4\u05E1\u05E4\u05E8", "\u05D4\u05E1\u05E4\u05E8",
          "\u05E1\u05E4\u05E8"}},
        {"\u05DE\u05D4\u05D1\u05D9\u05EA", {"\u05D4\u05D1\u05D9\u05EA", "\u05D1\u05D9\u05EA"}},  // מהבית
        // לכשיבוא: לכש, or the preposition ל; never two prepositions.
        {"\u05DC\u05DB\u05E9\u05D9\u05D1\u05D5\u05D0", {"\u05DB\u05E9\u05D9\u05D1\u05D5\u05D0", "\u05D9\u05D1\u05D5\u05D0"}},
        // Two letters must be left: משה gives שה but not ה.
        {"\u05DE\u05E9\u05D4", {"\u05E9\u05D4"}},
        {"\u05D1\u05D9", {}},
        // Not a prefix letter first, or a prefix out of its order.
        {"\u05D3\u05D1\u05E8", {}},                                          // דבר
        {"\u05D1\u05D5\u05E1\u05E4\u05E8", {"\u05D5\u05E1\u05E4\u05E8"}},    // בוספר: ו only first
        // Not all Hebrew letters.
        {"\u05D1abc", {}},
        {"\u05D55\u05E1\u05E4\u05E8", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rests_of(c.word), c.rests) << c.word;
    }
}

TEST(HebrewPrefixCuts, WhatMayBeLeftOfAWordIsTwoHebrewLettersOrMore)
{
    const std::pair<const char*, bool> cases[] = {
        {"\u05E1\u05E4\u05E8", true},  // ספר
        {"\u05E9\u05D4", true},         // שה
        {"\u05D4", false},
        {"\u05D1abc", false},
        {"ab", false},
        {"", false},
    };
    for (const auto& [word, may] : cases) {
        EXPECT_EQ(may_follow_prefix(word), may) << word;
    }
}

}  // namespace
}  // namespace qm
