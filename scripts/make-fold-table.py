#!/usr/bin/env python3
"""Writes the table behind qm::search_words and the page's fold from the Unicode Character Database.

Usage: make-fold-table.py --data DIR --output FILE [--module FILE]

The folded form of a code point is its full lower-case form, decomposed for compatibility (NFKD), without the combining
marks; besides, the format characters (soft hyphen, joiners, direction marks) go too,
a letter that the decomposition leaves capital (U+210C) is lowered, the final sigma
is the ordinary one and the Hebrew final letters are their ordinary forms. Of the
folded form only letters and digits are kept, so that a compatibility form such as
U+2474 (the parenthesized digit one) folds to the digit.

Each code point gets a 16-bit entry: its kind in the low two bits (a separator, a
word character, or a joiner: a mark or format character that folds to nothing and
stays inside the word around it) and above them the index of its folded form, 0 when
it folds to itself. Entries sit in two stages, as make-case-table.py lays them out.

The same entries and forms go into the page's ES module (--module, static/fold_table.js
in the build), which static/text.js folds by, so that the page and the program fold
alike by construction, whatever Unicode the browser knows.
"""

import argparse
import base64
import os
import runpy
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
# The case table's script, whose readers of the data files and table layout this one shares.
case_table = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "make-case-table.py")))

KIND_SEPARATOR, KIND_WORD, KIND_JOINER = 0, 1, 2
KIND_BITS = 2
MAX_CODE_POINT = 0x10FFFF

# Hangul syllables decompose by arithmetic, not by the data file.
HANGUL_FIRST, HANGUL_COUNT = 0xAC00, 11172
LEAD, VOWEL, TRAIL = 0x1100, 0x1161, 0x11A7
VOWELS, TRAILS = 21, 28

SAME_LETTER = {0x03C2: 0x03C3,  # final sigma
               0x05DA: 0x05DB, 0x05DD: 0x05DE, 0x05DF: 0x05E0, 0x05E3: 0x05E4, 0x05E5: 0x05E6}


def read_data(data_dir):
    """Code point -> general category, and code point -> its decomposition (either kind)."""
    categories, decompositions = {}, {}
    range_start = None
    for fields in case_table.data_lines(os.path.join(data_dir, "UnicodeData.txt")):
        code_point = int(fields[0], 16)
        if fields[1].endswith(", First>"):
            range_start = code_point
            continue
        if fields[1].endswith(", Last>"):
            for c in range(range_start, code_point + 1):
                categories[c] = fields[2]
            continue
        categories[code_point] = fields[2]
        if fields[5]:
            parts = fields[5].split()
            if parts[0].startswith("<"):
                parts = parts[1:]
            decompositions[code_point] = tuple(int(p, 16) for p in parts)
    return categories, decompositions


def decomposed(code_point, decompositions):
    if HANGUL_FIRST <= code_point < HANGUL_FIRST + HANGUL_COUNT:
        index = code_point - HANGUL_FIRST
        parts = [LEAD + index // (VOWELS * TRAILS), VOWEL + index % (VOWELS * TRAILS) // TRAILS]
        if index % TRAILS:
            parts.append(TRAIL + index % TRAILS)
        return parts
    parts = decompositions.get(code_point)
    if parts is None:
        return [code_point]
    return [d for p in parts for d in decomposed(p, decompositions)]


def is_word(category):
    return category[0] in "LN"


def folded(code_point, categories, decompositions, lower):
    sequence = [code_point]
    for _ in range(4):
        step = [d for c in sequence for l in lower.get(c, (c,)) for d in decomposed(l, decompositions)]
        if step == sequence:
            break
        sequence = step
    sequence = [SAME_LETTER.get(c, c) for c in sequence]
    return tuple(c for c in sequence if is_word(categories.get(c, "Cn")))


def build_entries(data_dir):
    categories, decompositions = read_data(data_dir)
    lower = case_table.read_mappings(data_dir)
    forms, index_of_form = [None], {}
    entries = [0] * (MAX_CODE_POINT + 1)
    for c in range(MAX_CODE_POINT + 1):
        category = categories.get(c, "Cn")
        if category[0] == "M" or category == "Cf":
            entries[c] = KIND_JOINER
            continue
        if not is_word(category):
            continue
        form = folded(c, categories, decompositions, lower)
        if not form:
            entries[c] = KIND_JOINER
            continue
        index = 0
        if form != (c,):
            index = index_of_form.get(form)
            if index is None:
                index = index_of_form[form] = len(forms)
                forms.append(form)
        entries[c] = index << KIND_BITS | KIND_WORD
    if len(forms) >= 1 << (16 - KIND_BITS):
        sys.exit("too many distinct folded forms for a 16-bit entry")
    return entries, forms[1:], categories


def laid_out(entries):
    """The entries up to the last that is not 0, in the two stages of the smallest size."""
    limit = max(c for c, entry in enumerate(entries) if entry != 0) + 1
    entries = entries[:limit]
    shift = min(range(4, 11), key=lambda s: case_table.stage_bytes(*case_table.stages(entries, s), s))
    first, blocks = case_table.stages(entries, shift)
    return shift, first, blocks


def write_table(output, entries, forms):
    shift, first, blocks = laid_out(entries)
    limit = len(first) << shift
    index_type = "uint8_t" if len(blocks) <= 0x100 else "uint16_t"

    def rows(values, per_row):
        return "\n".join("    " + " ".join(f"{v}," for v in values[k:k + per_row])
                         for k in range(0, len(values), per_row))

    flat = [entry for block in blocks for entry in block]
    text = f"""// Generated by scripts/make-fold-table.py from UnicodeData.txt and SpecialCasing.txt; not edited by hand.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm::fold_table {{

constexpr unsigned kind_bits = {KIND_BITS};
constexpr uint16_t kind_mask = {(1 << KIND_BITS) - 1};
constexpr uint16_t kind_word = {KIND_WORD};
constexpr uint16_t kind_joiner = {KIND_JOINER};

constexpr unsigned shift = {shift};
constexpr char32_t limit = 0x{limit:X};

constexpr {index_type} blocks_of[{len(first)}] = {{
{rows(first, 24)}
}};

constexpr uint16_t entries[{len(flat)}] = {{
{rows(flat, 16)}
}};

// Entry index k names forms[k - 1].
constexpr std::string_view forms[{len(forms)}] = {{
{rows([case_table.utf8_literal(f) for f in forms], 4)}
}};

}}  // namespace qm::fold_table
"""
    case_table.write_whole(output, text)
    return shift, len(blocks), case_table.stage_bytes(first, blocks, shift)


def write_module(output, entries, forms, categories):
    """The page's copy of the table: the same two stages, as little-endian 16-bit words in
    base64 (a JSON array of numbers would be three times the size to load), and the forms
    joined by commas, which no form holds (a form is letters and digits only, so neither a
    quote, a backslash nor a line break either). The page folds text whole, separators
    too, and keeps them as they are, but for the spaces (Zs): those all fold to U+0020,
    so that a phrase typed with spaces is found between words that no-break or thin
    spaces part. Their entries are the separator's kind with the index of that space,
    one more form, which the program's table has no use for."""
    space = len(forms) + 1
    forms = forms + [(0x20,)]
    entries = [space << KIND_BITS | KIND_SEPARATOR if categories.get(c) == "Zs" and c != 0x20 else entry
               for c, entry in enumerate(entries)]
    shift, first, blocks = laid_out(entries)
    flat = [entry for block in blocks for entry in block]

    def words(values):
        return base64.b64encode(b"".join(v.to_bytes(2, "little") for v in values)).decode("ascii")

    joined = ",".join("".join(chr(c) for c in form) for form in forms)
    text = f"""// Generated by scripts/make-fold-table.py from UnicodeData.txt and SpecialCasing.txt; not edited by hand.
// The program's search fold (base/fold_table.h, from the same data and script) for static/text.js.

function words(base64) {{
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const out = new Uint16Array(bytes.length / 2);
  for (let k = 0; k < out.length; k++) {{
    out[k] = bytes[2 * k] | bytes[2 * k + 1] << 8;
  }}
  return out;
}}

export const KIND_BITS = {KIND_BITS};
export const KIND_MASK = {(1 << KIND_BITS) - 1};
export const KIND_WORD = {KIND_WORD};
export const KIND_JOINER = {KIND_JOINER};
export const SHIFT = {shift};
export const LIMIT = 0x{(len(first) << shift):X};
export const BLOCKS_OF = words('{words(first)}');
export const ENTRIES = words('{words(flat)}');
// Entry index k names FORMS[k - 1].
export const FORMS = '{joined}'.split(',');
"""
    case_table.write_whole(output, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--data", required=True, help="folder of the Unicode data files")
    parser.add_argument("--output", required=True, help="the header to write")
    parser.add_argument("--module", help="the page's ES module to write too")
    parser.add_argument("--verbose", action="store_true", help="print the table's sizes")
    args = parser.parse_args()
    entries, forms, categories = build_entries(args.data)
    shift, block_count, size = write_table(args.output, entries, forms)
    if args.module:
        write_module(args.module, entries, forms, categories)
    if args.verbose:
        print(f"{len(forms)} forms; blocks of {1 << shift}: {block_count}, {size} bytes")


if __name__ == "__main__":
    main()
