#!/usr/bin/env python3
"""Builds the translation table "transl.dt" from i18n/translations.tsv.

The TSV holds one row per text, cells separated by tabs: the first row the
language names as shown in the Language menu, the second the language codes,
every further row an English text followed by its translations (an empty cell
leaves the text in English). Lines that are empty or start with "#" are
comments.

"transl.dt" is UTF-8 with a byte-order mark and CR LF line ends: the number N
of languages on the first line, then every row as N consecutive lines.

The TSV is refused (nothing is written, exit status 1) when a row has the
wrong number of cells, a cell holds a line break or blanks around it, an
English text is empty or appears twice, a name or code is missing, or a
translation's placeholders (or a trailing "...") differ from the English
ones.

Usage: make-transl.py translations.tsv transl.dt
"""

import os
import re
import sys
import tempfile

PLACEHOLDER = re.compile(r"%(?:%|s|d)")


def placeholders(text):
    return [p for p in PLACEHOLDER.findall(text) if p != "%%"]


def read_rows(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise ValueError(f"{path}: not UTF-8: {e}")
    rows = []
    errors = []
    # Only LF separates rows: a CR anywhere but before the LF is a line break
    # inside a cell, which the one-line-per-cell format cannot carry.
    for number, line in enumerate(text.split("\n"), start=1):
        if line.endswith("\r"):
            line = line[:-1]
        if line == "" or line.startswith("#"):
            continue
        cells = line.split("\t")
        for cell in cells:
            if "\r" in cell or "\v" in cell or "\f" in cell or "\x85" in cell or "\u2028" in cell:
                errors.append(f"line {number}: a cell contains a line break")
            elif cell != cell.strip():
                errors.append(f"line {number}: blanks around the cell {cell!r}")
        rows.append((number, cells))
    return rows, errors


def check(rows, errors):
    if len(rows) < 2:
        errors.append("the table needs a names row and a codes row")
        return
    width = len(rows[0][1])
    for number, cells in rows:
        if len(cells) != width:
            errors.append(f"line {number}: {len(cells)} cells, expected {width}")
    if errors:
        return
    (names_line, names), (codes_line, codes) = rows[0], rows[1]
    for c in range(width):
        if not names[c]:
            errors.append(f"line {names_line}: language {c} has no name")
        if not re.fullmatch(r"[a-z]{2}", codes[c]):
            errors.append(f"line {codes_line}: language {c} has no two-letter code")
    seen = {}
    for number, cells in rows[2:]:
        english = cells[0]
        if not english:
            errors.append(f"line {number}: empty English text")
            continue
        if english in seen:
            errors.append(f"line {number}: {english!r} already on line {seen[english]}")
        seen.setdefault(english, number)
        expected = placeholders(english)
        for c in range(1, width):
            if not cells[c]:
                continue
            if placeholders(cells[c]) != expected:
                errors.append(
                    f"line {number}, {codes[c]}: placeholders {placeholders(cells[c])} "
                    f"differ from the English {expected}")
            # Menu texts get their "..." from the program; a text that carries
            # its own keeps it in every language.
            if english.endswith("...") != cells[c].endswith("..."):
                errors.append(f"line {number}, {codes[c]}: the trailing \"...\" differs from the English")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source, target = argv[1], argv[2]
    try:
        rows, errors = read_rows(source)
    except (OSError, ValueError) as e:
        print(f"make-transl: {e}", file=sys.stderr)
        return 1
    check(rows, errors)
    if errors:
        for e in errors:
            print(f"make-transl: {source}: {e}", file=sys.stderr)
        return 1

    width = len(rows[0][1])
    lines = [str(width)]
    for _, cells in rows:
        lines.extend(cells)
    payload = b"\xef\xbb\xbf" + "".join(line + "\r\n" for line in lines).encode("utf-8")

    # Write beside the target and rename, so a failed run never leaves half a table.
    folder = os.path.dirname(os.path.abspath(target))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".transl-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(payload)
        os.chmod(tmp, 0o644)
        os.replace(tmp, target)
    except BaseException:
        os.unlink(tmp)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
