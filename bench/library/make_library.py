#!/usr/bin/env python3
"""Builds a synthetic PDF library for benchmarks: OUTPUT_DIR [--files N].

About N entries (default 200,000) in about N/20 folders, mostly empty .pdf files
with Latin, Hebrew and Greek names, among them decoys (.pdf.bak, .txt, a folder
named like a PDF), symbolic links to files and folders, and a few dangling links.
The same N always gives the same tree, so runs can be compared.
"""

import argparse
import os
import random
import sys

LATIN = ["report", "Notes", "invoice", "Manual", "thesis", "Paper", "draft", "Summary", "letter", "Atlas"]
HEBREW = ["ספר", "מסמך", "חשבונית", "מאמר", "סיכום", "תזה", "מכתב", "דוח"]
GREEK = ["Βιβλίο", "έγγραφο", "ΣΗΜΕΙΩΣΕΙΣ", "άρθρο", "Περίληψη", "ΟΔΟΣ"]
FOLDER_WORDS = ["Books", "books", "Archive", "שנה", "Έργα", "Projects", "Scans", "ארכיון", "Misc", "Papers"]


def file_name(rng, index):
    words = rng.choice((LATIN, LATIN, HEBREW, GREEK))
    stem = f"{rng.choice(words)} {index}"
    roll = rng.random()
    if roll < 0.90:
        return stem + rng.choice((".pdf", ".pdf", ".pdf", ".PDF", ".Pdf"))
    if roll < 0.95:
        return stem + ".pdf.bak"
    return stem + ".txt"


def folder_names(rng, count):
    return [f"{rng.choice(FOLDER_WORDS)} {i}" for i in range(count)]


def build(output, files):
    rng = random.Random(files)
    folders_wanted = max(1, files // 20)
    os.makedirs(output, exist_ok=True)
    # Breadth-first: each folder gets up to 8 subfolders until enough exist.
    folders = [output]
    queue = [output]
    while queue and len(folders) < folders_wanted:
        parent = queue.pop(0)
        for name in folder_names(rng, min(8, folders_wanted - len(folders))):
            path = os.path.join(parent, name)
            os.mkdir(path)
            folders.append(path)
            queue.append(path)
    entries = len(folders)
    index = 0
    per_folder = max(1, (files - entries) // len(folders))
    for folder in folders:
        for _ in range(per_folder):
            index += 1
            with open(os.path.join(folder, file_name(rng, index)), "wb"):
                pass
        entries += per_folder
        roll = rng.random()
        if roll < 0.05:
            target = rng.choice(folders)
            os.symlink(target, os.path.join(folder, f"link to folder {index}"))
        elif roll < 0.10:
            os.symlink(f"missing {index}.pdf", os.path.join(folder, f"dangling {index}.pdf"))
        elif roll < 0.20:
            existing = next((n for n in os.listdir(folder) if n.lower().endswith(".pdf")), None)
            if existing:
                os.symlink(existing, os.path.join(folder, f"alias {index}.pdf"))
        elif roll < 0.22:
            os.mkdir(os.path.join(folder, f"not a file {index}.pdf"))
    return entries, len(folders)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output_dir")
    parser.add_argument("--files", type=int, default=200_000, help="entries to create (default 200000)")
    args = parser.parse_args()
    if os.path.exists(args.output_dir) and os.listdir(args.output_dir):
        sys.exit(f"{args.output_dir} exists and is not empty")
    entries, folders = build(args.output_dir, args.files)
    print(f"{entries} entries in {folders} folders under {args.output_dir}")


if __name__ == "__main__":
    main()
