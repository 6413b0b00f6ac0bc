#!/usr/bin/env python3
"""Checks the rules of the code layout on the source tree:

- a program folder holds its main.cpp and CMakeLists.txt only, and no library,
  Python or test source includes a program folder's header;
- library code prints through the run's message sink, never to the standard
  streams itself (support/ owns the default sink's writes).

  check_layout.py SOURCE_DIR

Exit status 1, listing each breach as FILE:LINE, when a rule is broken.
"""
import os
import re
import sys

PROGRAMS = ("twigtrim", "arbornorm", "treepair", "treexform", "treeview", "swccheck")
LIBRARIES = ("morphology", "correspondence", "registration", "principal_axes", "picture", "stages", "checking")
PRINTING = re.compile(r"(\b(printf|puts|vprintf|qDebug|qWarning|qInfo)\s*\(|std::(cout|cerr|clog)\b|"
                      r"\bv?fprintf\s*\(\s*(stdout|stderr)\b|\bf(puts|write|putc)\s*\([^;]*\b(stdout|stderr)\b|"
                      r"\bputchar\s*\()")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def sources(root, folders):
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(base, name)


def code_lines(path):
    """Line number and text of each line, with // comments and string
    literals blanked, so that a message text or a comment does not count."""
    for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
        line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
        yield number, line.split("//", 1)[0]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    breaches = []
    for program in PROGRAMS:
        extra = sorted(set(os.listdir(os.path.join(root, program))) - {"main.cpp", "CMakeLists.txt"})
        if extra:
            breaches.append("%s/: holds %s besides main.cpp" % (program, ", ".join(extra)))
    for path in sources(root, LIBRARIES + ("support", "python", "tests", "bench", "fuzz")):
        rel = os.path.relpath(path, root)
        for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            m = INCLUDE.match(line)
            if m and m.group(1).split("/")[0] in PROGRAMS:
                breaches.append("%s:%d: includes a program's header %s" % (rel, number, m.group(1)))
    for path in sources(root, LIBRARIES):
        rel = os.path.relpath(path, root)
        for number, line in code_lines(path):
            if PRINTING.search(line):
                breaches.append("%s:%d: prints past the run's message sink" % (rel, number))
    for b in breaches:
        print(b)
    print("check_layout: %d breaches" % len(breaches))
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
