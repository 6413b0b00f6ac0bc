#!/usr/bin/env python3
"""Compares two batch output folders, EXPECTED and ACTUAL: the same file
names; every .swc and .transform.txt byte for byte; every report (.json)
field by field, less the times and with each folder's own name in paths
replaced; summary.csv row by row, less the seconds column.

    compare_outputs.py EXPECTED ACTUAL [--ignore-key KEY]...

Exit status 0 when they agree, 1 with one line per difference otherwise.
"""
import csv
import json
import os
import sys

# Reports and summaries differ between runs only in how long they took.
DEFAULT_IGNORED_KEYS = {"seconds"}
COMPARED_FILES = (".swc", ".transform.txt", ".json", ".csv")


def strip_report(value, folder, ignored):
    if isinstance(value, dict):
        return {k: strip_report(v, folder, ignored) for k, v in value.items()
                if k not in ignored and not k.endswith("_seconds")}
    if isinstance(value, list):
        return [strip_report(v, folder, ignored) for v in value]
    if isinstance(value, str):
        return value.replace(folder.rstrip("/") + "/", "OUTDIR/")
    return value


def summary_rows(path, ignored):
    # Names are bytes; those that are not UTF-8 compare as they are.
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        rows = list(csv.DictReader(f))
    return [{k: v for k, v in row.items() if k not in ignored} for row in rows]


def compare(expected, actual, ignored):
    problems = []
    names_e = sorted(n for n in os.listdir(expected) if n.endswith(COMPARED_FILES))
    names_a = sorted(n for n in os.listdir(actual) if n.endswith(COMPARED_FILES))
    if names_e != names_a:
        problems.append(f"files differ: only in {expected}: {sorted(set(names_e) - set(names_a))}, "
                        f"only in {actual}: {sorted(set(names_a) - set(names_e))}")
    for name in sorted(set(names_e) & set(names_a)):
        pe, pa = os.path.join(expected, name), os.path.join(actual, name)
        if name.endswith(".json"):
            with open(pe, encoding="utf-8") as fe, open(pa, encoding="utf-8") as fa:
                same = strip_report(json.load(fe), expected, ignored) == strip_report(json.load(fa), actual, ignored)
        elif name.endswith(".csv"):
            same = summary_rows(pe, ignored) == summary_rows(pa, ignored)
        else:
            with open(pe, "rb") as fe, open(pa, "rb") as fa:
                same = fe.read() == fa.read()
        if not same:
            problems.append(f"{name} differs")
    return problems


def main(argv):
    args, ignored = [], set(DEFAULT_IGNORED_KEYS)
    it = iter(argv)
    for a in it:
        if a == "--ignore-key":
            ignored.add(next(it, ""))
        else:
            args.append(a)
    if len(args) != 2:
        sys.exit(__doc__)
    problems = compare(args[0], args[1], ignored)
    for p in problems:
        print(f"compare_outputs: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
