/*
 * Cuts UTF-8 text into folded words and finds where a Hebrew word may begin once its prefix
 * letters are dropped. WordReader::next() walks the text once across its calls, folding ASCII
 * directly and the rest through a lookup table. The prefix functions expect words already folded
 * and compare their two-byte letters as they stand.
 */
#include "base/search_words.h"

#include "base/fold_table.h"
#include "base/utf8.h"

namespace qm {

namespace {

namespace table = fold_table;

// The table's entry for `code_point`; Utf8Item::ill_formed lies beyond the table and
// gets 0, a separator.
uint16_t entry_of(char32_t code_point)
{
    if (code_point >= table::limit) {
        return 0;
    }
    // A two-step lookup: the high bits pick a block number from blocks_of and the low bits the
    // place in that block, so ranges with equal entries can share one block.
    constexpr char32_t offset_mask = (char32_t{1} << table::shift) - 1;
    return table::entries[char32_t{table::blocks_of[code_point >> table::shift]} << table::shift |
                          (code_point & offset_mask)];
}

bool is_word_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A folded Hebrew letter, U+05D0 to U+05EA, as its UTF-8's second byte; 0 for anything else.
unsigned char hebrew_letter_at(std::string_view word, size_t at)
{
    const auto lead = static_cast<unsigned char>(word[at]);
    const auto second = static_cast<unsigned char>(word[at + 1]);
    return lead == 0xD7 && second >= 0x90 && second <= 0xAA ? second : 0;
}

// The prefixes, as the second bytes of their letters' UTF-8.
constexpr unsigned char vav = 0x95, he = 0x94, bet = 0x91, kaf = 0x9B, lamed = 0x9C, mem = 0x9E, shin = 0xA9;

}  // namespace

bool WordReader::next()
{
    const auto* const base = reinterpret_cast<const unsigned char*>(text_.data());
    const auto* const stop = base + text_.size();
    folded_.clear();
    bool in_word = false;
    while (at_ < text_.size()) {
        const unsigned char c = base[at_];
        // ASCII is judged and lower-cased here without the table, so a change to the table's ASCII
        // entries has no effect on this reader.
        if (c < 0x80) {
            if (is_word_character(c) || (c >= 'A' && c <= 'Z')) {
                if (!in_word) {
                    in_word = true;
                    begin_ = at_;
                }
                folded_ += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
                end_ = ++at_;
                continue;
            }
            // at_ stays on the separator; the next call starts outside a word and steps over it.
            if (in_word) {
                return true;
            }
            ++at_;
            continue;
        }
        const Utf8Item item = read_utf8(base + at_, stop);
        const uint16_t entry = entry_of(item.code_point);
        const uint16_t kind = entry & table::kind_mask;
        if (kind == table::kind_word) {
            if (!in_word) {
                in_word = true;
                begin_ = at_;
            }
            // The bits above the kind are a one-based index into forms; 0 means the character
            // folds to itself and its bytes are copied.
            const unsigned form = entry >> table::kind_bits;
            if (form == 0) {
                folded_.append(text_.substr(at_, item.length));
            } else {
                folded_.append(table::forms[form - 1]);
            }
            at_ += item.length;
            end_ = at_;
        } else if (kind == table::kind_joiner) {
            // A joiner within or after a word stretches end_ but adds nothing to folded_; before a
            // word it is skipped, so begin_ lies at a word character.
            at_ += item.length;
            if (in_word) {
                end_ = at_;
            }
        } else {
            if (in_word) {
                return true;
            }
            at_ += item.length;
        }
    }
    return in_word;
}

std::string folded_words(std::string_view text)
{
    std::string out;
    WordReader words(text);
    while (words.next()) {
        if (!out.empty()) {
            out += ' ';
        }
        out += words.folded();
    }
    return out;
}

bool may_follow_prefix(std::string_view word)
{
    // The even size also keeps the loop's two-byte reads inside the word.
    if (word.size() < 4 || word.size() % 2 != 0) {
        return false;
    }
    for (size_t at = 0; at < word.size(); at += 2) {
        if (hebrew_letter_at(word, at) == 0) {
            return false;
        }
    }
    return true;
}

PrefixCuts hebrew_prefix_cuts(std::string_view word)
{
    PrefixCuts cuts;
    if (word.size() < 6 || !may_follow_prefix(word)) {
        return cuts;
    }
    const size_t letters = word.size() / 2;
    auto letter = [&](size_t k) { return hebrew_letter_at(word, 2 * k); };
    // The word's letters from `k` on begin with `prefix`.
    auto starts = [&](size_t k, std::initializer_list<unsigned char> prefix) {
        if (k + prefix.size() > letters) {
            return false;
        }
        size_t i = k;
        for (unsigned char p : prefix) {
            if (letter(i++) != p) {
                return false;
            }
        }
        return true;
    };
    auto add = [&](size_t taken) {
        // starts() has already matched the taken letters, so taken is at most letters and the
        // subtraction cannot wrap.
        if (taken == 0 || letters - taken < 2) {
            return;
        }
        const auto offset = static_cast<uint8_t>(2 * taken);
        for (size_t k = 0; k < cuts.count; ++k) {
            if (cuts.at[k] == offset) {
                return;
            }
        }
        // taken runs from 1 to 6 (vav, then up to three letters, then up to two) and repeats are
        // dropped above, so at most six offsets are stored and the array of eight has room.
        size_t k = cuts.count++;
        for (; k > 0 && cuts.at[k - 1] > offset; --k) {
            cuts.at[k] = cuts.at[k - 1];
        }
        cuts.at[k] = offset;
    };
    const std::initializer_list<unsigned char> relatives[] = {{}, {shin}, {kaf, shin}, {mem, shin}, {lamed, kaf, shin}};
    const std::initializer_list<unsigned char> prepositions[] = {{}, {he}, {bet}, {kaf}, {lamed}, {mem}, {mem, he}};
    // For והספר the pass from 0 takes no letters, which add() drops; the pass from 1 takes one
    // letter, then two with he, so the offsets are 2 and 4.
    for (size_t first = 0; first <= 1; ++first) {
        if (first == 1 && letter(0) != vav) {
            break;
        }
        for (const auto& relative : relatives) {
            if (!starts(first, relative)) {
                continue;
            }
            const size_t second = first + relative.size();
            for (const auto& preposition : prepositions) {
                if (starts(second, preposition)) {
                    add(second + preposition.size());
                }
            }
        }
    }
    return cuts;
}

}  // namespace qm
