#!/usr/bin/env python3
"""Writes the C++ table behind qm::lower_case_key from the Unicode Character Database.

Usage: make-case-table.py --data DIR --output FILE

DIR holds UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt (Debian's
unicode-data puts them in /usr/share/unicode). The lower-case form of a code point is
its unconditional full mapping from SpecialCasing.txt, else its simple mapping from
UnicodeData.txt; conditional mappings are left out: those tied to a language do not
apply, and Final_Sigma is decided in code from the classes written here.

Each code point gets a 16-bit entry: its sigma class in the low two bits (other,
cased, case-ignorable; a code point that is both counts as case-ignorable, as ICU
decides) and above them the index of its mapping, 0 for none. Indices below the
number of deltas name a difference added to the code point; the others name a full
form, UTF-8. Entries sit in blocks of 2^shift code points; identical blocks are
stored once, and a first stage maps a code point's block number to its block.
Code points from `limit` on all have entry 0.
"""

import argparse
import os
import sys

MAX_CODE_POINT = 0x10FFFF
CLASS_OTHER, CLASS_CASED, CLASS_IGNORABLE = 0, 1, 2
CLASS_BITS = 2
CAPITAL_SIGMA = 0x03A3


def data_lines(path):
    """The fields of each data line of a UCD file, comments and blanks dropped."""
    with open(path, encoding="utf-8") as source:
        for line in source:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_points(text):
    return [int(item, 16) for item in text.split()]


def read_mappings(data_dir):
    """Code point -> its lower-case form as a tuple of code points, where it differs."""
    mappings = {}
    for fields in data_lines(os.path.join(data_dir, "UnicodeData.txt")):
        if fields[13]:
            mappings[int(fields[0], 16)] = tuple(code_points(fields[13]))
    for fields in data_lines(os.path.join(data_dir, "SpecialCasing.txt")):
        code_point = int(fields[0], 16)
        conditions = fields[4].split() if len(fields) > 5 else []
        if conditions:
            # A language tag comes first when there is one; such rules never apply.
            if conditions == ["Final_Sigma"] and code_point == CAPITAL_SIGMA:
                continue
            if conditions[0].islower() and conditions[0].isalpha():
                continue
            sys.exit(f"SpecialCasing.txt: unknown language-independent condition {conditions} "
                     f"for U+{code_point:04X}; lower_case.cpp does not decide it")
        lower = tuple(code_points(fields[1]))
        if lower == (code_point,):
            mappings.pop(code_point, None)
        else:
            mappings[code_point] = lower
    return mappings


def read_property(data_dir, name):
    """The set of code points that have the binary property `name`."""
    members = set()
    for fields in data_lines(os.path.join(data_dir, "DerivedCoreProperties.txt")):
        if fields[1] != name:
            continue
        first, _, last = fields[0].partition("..")
        members.update(range(int(first, 16), int(last or first, 16) + 1))
    if not members:
        sys.exit(f"DerivedCoreProperties.txt: no code point has {name}")
    return members


def utf8_length(code_point):
    return 1 if code_point < 0x80 else 2 if code_point < 0x800 else 3 if code_point < 0x10000 else 4


def utf8_literal(sequence):
    """A C++ string literal holding the UTF-8 of `sequence`, byte by byte."""
    data = "".join(chr(c) for c in sequence).encode("utf-8")
    return '"' + "".join(f"\\x{byte:02x}" for byte in data) + '"'


def build_entries(mappings, cased, ignorable):
    """The entries of all code points, the deltas and the full forms they index."""
    singles = sorted({lower[0] - c for c, lower in mappings.items() if len(lower) == 1})
    fulls = sorted({lower for lower in mappings.values() if len(lower) > 1})
    deltas = [0] + singles
    index_of_delta = {delta: k for k, delta in enumerate(deltas)}
    index_of_full = {lower: len(deltas) + k for k, lower in enumerate(fulls)}
    if len(deltas) + len(fulls) >= 1 << (16 - CLASS_BITS):
        sys.exit("too many distinct mappings for a 16-bit entry")
    entries = [0] * (MAX_CODE_POINT + 1)
    for c in range(MAX_CODE_POINT + 1):
        sigma_class = CLASS_IGNORABLE if c in ignorable else CLASS_CASED if c in cased else CLASS_OTHER
        lower = mappings.get(c)
        if lower is None:
            index = 0
        elif len(lower) == 1:
            index = index_of_delta[lower[0] - c]
        else:
            index = index_of_full[lower]
        entries[c] = index << CLASS_BITS | sigma_class
    return entries, deltas, fulls


def stages(entries, shift):
    """The first stage and the distinct blocks for blocks of 2^shift entries, the last
    one filled up with zeros."""
    size = 1 << shift
    entries = entries + [0] * (-len(entries) % size)
    blocks, index_of_block, first = [], {}, []
    for start in range(0, len(entries), size):
        block = tuple(entries[start:start + size])
        if block not in index_of_block:
            index_of_block[block] = len(blocks)
            blocks.append(block)
        first.append(index_of_block[block])
    return first, blocks


def stage_bytes(first, blocks, shift):
    index_bytes = 1 if len(blocks) <= 0x100 else 2
    return len(first) * index_bytes + len(blocks) * (2 << shift)


def max_growth_halves(mappings):
    """The least n such that no code point's form is longer than n/2 times its own UTF-8."""
    worst = 2
    for c, lower in mappings.items():
        grown = sum(utf8_length(d) for d in lower)
        worst = max(worst, -(-2 * grown // utf8_length(c)))
    # The final sigma has the length of the capital sigma, so it never grows a text.
    return worst


def write_whole(output, text):
    """Writes `text` to `output` through a temporary file, so that a build never reads half a header."""
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    temporary = output + ".part"
    with open(temporary, "w", encoding="utf-8") as target:
        target.write(text)
    os.replace(temporary, output)


def write_table(output, entries, deltas, fulls, growth, source_names):
    limit = max(c for c, entry in enumerate(entries) if entry != 0) + 1
    entries = entries[:limit]
    shift = min(range(4, 11), key=lambda s: stage_bytes(*stages(entries, s), s))
    first, blocks = stages(entries, shift)
    limit = len(first) << shift
    index_type = "uint8_t" if len(blocks) <= 0x100 else "uint16_t"

    def rows(values, per_row):
        return "\n".join("    " + " ".join(f"{v}," for v in values[k:k + per_row])
                         for k in range(0, len(values), per_row))

    flat = [entry for block in blocks for entry in block]
    text = f"""// Generated by scripts/make-case-table.py from {", ".join(source_names)}; not edited by hand.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm::lower_case_table {{

constexpr unsigned class_bits = {CLASS_BITS};
constexpr uint16_t class_mask = {(1 << CLASS_BITS) - 1};
constexpr uint16_t class_cased = {CLASS_CASED};
constexpr uint16_t class_ignorable = {CLASS_IGNORABLE};

// No code point's lower-case form is longer than max_growth_halves / 2 times its own.
constexpr unsigned max_growth_halves = {growth};

constexpr unsigned shift = {shift};
constexpr char32_t limit = 0x{limit:X};

constexpr {index_type} blocks_of[{len(first)}] = {{
{rows(first, 24)}
}};

constexpr uint16_t entries[{len(flat)}] = {{
{rows(flat, 16)}
}};

constexpr int32_t deltas[{len(deltas)}] = {{
{rows(deltas, 12)}
}};

constexpr std::string_view full_forms[{len(fulls)}] = {{
{rows([utf8_literal(f) for f in fulls], 4)}
}};

}}  // namespace qm::lower_case_table
"""
    write_whole(output, text)
    return shift, len(blocks), stage_bytes(first, blocks, shift)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--data", required=True, help="folder of the Unicode data files")
    parser.add_argument("--output", required=True, help="the header to write")
    parser.add_argument("--verbose", action="store_true", help="print the table's sizes")
    args = parser.parse_args()

    mappings = read_mappings(args.data)
    cased = read_property(args.data, "Cased")
    ignorable = read_property(args.data, "Case_Ignorable")
    entries, deltas, fulls = build_entries(mappings, cased, ignorable)
    shift, block_count, size = write_table(
        args.output, entries, deltas, fulls, max_growth_halves(mappings),
        ["UnicodeData.txt", "SpecialCasing.txt", "DerivedCoreProperties.txt"])
    if args.verbose:
        print(f"{len(mappings)} mappings, {len(deltas)} deltas, {len(fulls)} full forms; "
              f"blocks of {1 << shift}: {block_count}, {size} bytes")


if __name__ == "__main__":
    main()
