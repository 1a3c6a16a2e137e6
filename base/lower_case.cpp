#include "base/lower_case.h"

#include "base/lower_case_table.h"
#include "base/utf8.h"

#include <cstring>
#include <iterator>

namespace qm {

namespace {

namespace table = lower_case_table;

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_final_sigma = 0x03C2;

// The table's entry for `code_point`; Utf8Item::ill_formed lies beyond the table, so
// ill-formed bytes get 0: unmapped, neither cased nor case-ignorable.
uint16_t entry_of(char32_t code_point)
{
    if (code_point >= table::limit) {
        return 0;
    }
    constexpr char32_t offset_mask = (char32_t{1} << table::shift) - 1;
    return table::entries[char32_t{table::blocks_of[code_point >> table::shift]} << table::shift |
                          (code_point & offset_mask)];
}

// Whether a cased letter comes next in [at, end), past any case-ignorable characters.
bool cased_follows(const unsigned char* at, const unsigned char* end)
{
    while (at < end) {
        const Utf8Item item = read_utf8(at, end);
        const uint16_t sigma_class = entry_of(item.code_point) & table::class_mask;
        if (sigma_class != table::class_ignorable) {
            return sigma_class == table::class_cased;
        }
        at += item.length;
    }
    return false;
}

// Whether a cased letter came last, past any case-ignorable characters, once the
// character of `entry` has come after a text for which it was `after_cased`.
bool after_cased_once_read(bool after_cased, uint16_t entry)
{
    const uint16_t sigma_class = entry & table::class_mask;
    return sigma_class == table::class_ignorable ? after_cased : sigma_class == table::class_cased;
}

}  // namespace

std::string lower_case_key(std::string_view text)
{
    std::string out(text);
    size_t ascii = 0;
    // In ASCII the default lower-casing maps exactly A-Z to a-z.
    for (; ascii < out.size(); ++ascii) {
        const char c = out[ascii];
        if (static_cast<unsigned char>(c) >= 0x80) {
            break;
        }
        if (c >= 'A' && c <= 'Z') {
            out[ascii] = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (ascii == out.size()) {
        return out;
    }

    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    out.resize(ascii + (text.size() - ascii) * table::max_growth_halves / 2);
    char* put = out.data() + ascii;
    bool after_cased = false;
    for (const unsigned char* at = begin; at < begin + ascii; ++at) {
        after_cased = after_cased_once_read(after_cased, entry_of(*at));
    }
    for (const unsigned char* at = begin + ascii; at < end;) {
        const Utf8Item item = read_utf8(at, end);
        const uint16_t entry = entry_of(item.code_point);
        const unsigned mapping = entry >> table::class_bits;
        if (mapping == 0) {
            std::memcpy(put, at, item.length);
            put += item.length;
        } else if (mapping < std::size(table::deltas)) {
            char32_t lower = item.code_point + static_cast<char32_t>(table::deltas[mapping]);
            if (item.code_point == capital_sigma && after_cased && !cased_follows(at + item.length, end)) {
                lower = small_final_sigma;
            }
            put = write_utf8(put, lower);
        } else {
            const std::string_view form = table::full_forms[mapping - std::size(table::deltas)];
            std::memcpy(put, form.data(), form.size());
            put += form.size();
        }
        after_cased = after_cased_once_read(after_cased, entry);
        at += item.length;
    }
    out.resize(static_cast<size_t>(put - out.data()));
    return out;
}

}  // namespace qm
