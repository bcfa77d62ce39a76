"""Write (or, with --check, compare) the case tables of native/core/unicode.cpp.

The tables come from the Unicode character database as Debian's
`unicode-data` package installs it (/usr/share/unicode): the simple
lowercase mappings of UnicodeData.txt, packed into runs of equal offset and
stride 1 or 2, and the Cased and Case_Ignorable ranges of
DerivedCoreProperties.txt. (Every Cased character the earlier hand-made table
lacked is Case_Ignorable too, which the final-sigma test checks first, so
the tables lower-case every text as before.) Only a maintainer moving to a new Unicode version
runs it; the build uses the committed tables.
"""

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TARGET = ROOT / "native" / "core" / "unicode.cpp"
BEGIN = "// Generated from the Unicode"
END_MARK = "const CodeRange kCaseIgnorable[] = {"


def lower_runs(ucd):
    mapped = []
    for line in (ucd / "UnicodeData.txt").read_text().splitlines():
        fields = line.split(";")
        c = int(fields[0], 16)
        # Capital I with dot above lower-cases to two characters; to_lower
        # writes it out itself.
        if fields[13] and c != 0x130:
            mapped.append((c, int(fields[13], 16) - c))
    runs, i = [], 0
    while i < len(mapped):
        first, delta = mapped[i]
        stride, last, j = 1, first, i + 1
        if j < len(mapped) and mapped[j][1] == delta and mapped[j][0] - first in (1, 2):
            stride = mapped[j][0] - first
            while j < len(mapped) and mapped[j][1] == delta and mapped[j][0] == last + stride:
                last = mapped[j][0]
                j += 1
        runs.append((first, last, delta, stride))
        i = j
    return runs


def property_ranges(ucd, name):
    ranges = []
    for line in (ucd / "DerivedCoreProperties.txt").read_text().splitlines():
        m = re.match(r"([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+)", line)
        if not m or m.group(3) != name:
            continue
        first = int(m.group(1), 16)
        last = int(m.group(2) or m.group(1), 16)
        if ranges and ranges[-1][1] + 1 == first:
            ranges[-1][1] = last
        else:
            ranges.append([first, last])
    return sorted(ranges)


def table(decl, items, per_line):
    rows = ["    " + " ".join(item + "," for item in items[k:k + per_line]) for k in range(0, len(items), per_line)]
    return "\n".join([decl] + rows + ["};"])


def generated(ucd):
    version = re.search(r"(\d+\.\d+\.\d+)", (ucd / "DerivedCoreProperties.txt").read_text().splitlines()[0]).group(1)
    runs = [f"{{0x{a:X}, 0x{b:X}, {d}, {s}}}" for a, b, d, s in lower_runs(ucd)]
    cased = [f"{{0x{a:X}, 0x{b:X}}}" for a, b in property_ranges(ucd, "Cased")]
    ignorable = [f"{{0x{a:X}, 0x{b:X}}}" for a, b in property_ranges(ucd, "Case_Ignorable")]
    return "\n".join([f"{BEGIN} {version} character database.",
                      table("const CaseRun kLowerRuns[] = {", runs, 3),
                      table("const CodeRange kCased[] = {", cased, 6),
                      table(END_MARK, ignorable, 6)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", type=pathlib.Path, default=pathlib.Path("/usr/share/unicode"))
    parser.add_argument("--check", action="store_true", help="compare with the committed tables instead of writing")
    args = parser.parse_args()
    source = TARGET.read_text()
    start = source.index(BEGIN)
    end = source.index("};", source.index(END_MARK)) + 2
    new = generated(args.ucd)
    if args.check:
        if source[start:end] != new:
            print(f"{TARGET} differs from the tables of {args.ucd}", file=sys.stderr)
            return 1
        return 0
    TARGET.write_text(source[:start] + new + source[end:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
