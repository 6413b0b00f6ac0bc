#!/usr/bin/env python3
"""Checks the rules of the code layout on the source tree (docs/libraries.md
draws them):

- code lives in the known top-level folders only: libraries in lib/<module>/
  (flat), programs in apps/<program>/ (each its main.cpp and CMakeLists.txt
  only), the Python binding in python/, and tests/, bench/, fuzz/, examples/;
- a library folder includes only the library folders below it in the layers
  (LAYERS), never a program, Python or tests/ (the whole-matrix pipeline under
  tests/oracles/pipeline/ is an oracle, linked by tests only); the search does
  not include the verdict's judgement, which reads the search's result;
- tests mirror the sources: tests/lib/<module>/ and tests/apps/<program>/
  exist only beside lib/<module>/ and apps/<program>/, and a test named after
  a library module sits in that module's folder;
- library code prints through the run's message sink, never to the standard
  streams itself (lib/support/ owns the default sink's writes).

  check_layout.py SOURCE_DIR

Exit status 1, listing each breach as FILE:LINE, when a rule is broken.
"""
import os
import re
import sys

CODE_FOLDERS = {"lib", "apps", "python", "tests", "bench", "fuzz", "examples", "scripts", "cmake", "docs", "workflow"}
# What each library folder may include besides itself.
LAYERS = {
    "support": set(),
    "morphology": {"support"},
    "correspondence": {"support"},
    "correspondence_extra": {"correspondence", "morphology", "support"},
    "principal_axes": {"morphology", "support"},
    "stages": {"morphology", "principal_axes", "support"},
    "checking": {"morphology", "support"},
    "picture": {"morphology", "support"},
    "verdict": {"correspondence", "search", "support"},
    "search": {"verdict", "correspondence", "principal_axes", "support"},
    "run": {"search", "verdict", "correspondence", "correspondence_extra", "picture", "stages", "principal_axes",
            "checking", "morphology", "support"},
}
# The judgement of a registration reads the search's result: the search must not include it.
JUDGEMENT = ("verdict/registration_quality.h",)
PRINTING = re.compile(r"(\b(printf|puts|vprintf|qDebug|qWarning|qInfo)\s*\(|std::(cout|cerr|clog)\b|"
                      r"\bv?fprintf\s*\(\s*(stdout|stderr)\b|\bf(puts|write|putc)\s*\([^;]*\b(stdout|stderr)\b|"
                      r"\bputchar\s*\()")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def is_code(name):
    return name.endswith((".cpp", ".h")) or name == "CMakeLists.txt"


def walk(root, folder):
    for base, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if not d.startswith(("build", ".")) and d != "__pycache__")
        for name in sorted(files):
            yield os.path.join(base, name)


def code_lines(path):
    """Line number and text of each line, with // comments and string
    literals blanked, so that a message text or a comment does not count."""
    for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
        line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
        yield number, line.split("//", 1)[0]


def includes(path):
    for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    breaches = []
    rel = lambda p: os.path.relpath(p, root)

    for entry in sorted(os.listdir(root)):
        path = os.path.join(root, entry)
        if not os.path.isdir(path) or entry.startswith((".", "build")) or entry in CODE_FOLDERS:
            continue
        code = [p for p in walk(root, entry) if is_code(os.path.basename(p))]
        if code:
            breaches.append("%s/: code outside the layout's folders (%s)" % (entry, rel(code[0])))

    apps = sorted(d for d in os.listdir(os.path.join(root, "apps")) if os.path.isdir(os.path.join(root, "apps", d)))
    for app in apps:
        extra = sorted(set(os.listdir(os.path.join(root, "apps", app))) - {"main.cpp", "CMakeLists.txt"})
        if extra:
            breaches.append("apps/%s/: holds %s besides main.cpp" % (app, ", ".join(extra)))

    libs = sorted(d for d in os.listdir(os.path.join(root, "lib")) if os.path.isdir(os.path.join(root, "lib", d)))
    for lib in libs:
        if lib not in LAYERS:
            breaches.append("lib/%s/: a library folder the layers do not name (add it to LAYERS and "
                            "docs/libraries.md)" % lib)
        for entry in os.listdir(os.path.join(root, "lib", lib)):
            if os.path.isdir(os.path.join(root, "lib", lib, entry)):
                breaches.append("lib/%s/%s/: library folders are flat" % (lib, entry))

    module_home = {}
    for lib in libs:
        for name in os.listdir(os.path.join(root, "lib", lib)):
            if name.endswith((".cpp", ".h")):
                module_home.setdefault(name.rsplit(".", 1)[0], lib)

    for folder in ("lib", "apps", "python", "tests", "bench", "fuzz"):
        for path in walk(root, folder):
            if not path.endswith((".cpp", ".h")):
                continue
            r = rel(path)
            parts = r.split("/")
            for number, target in includes(path):
                top = target.split("/")[0]
                if top == "apps":
                    breaches.append("%s:%d: includes a program's file %s" % (r, number, target))
                if parts[0] != "lib":
                    continue
                lib = parts[1]
                if top in ("tests", "python", "bench", "fuzz"):
                    breaches.append("%s:%d: library code includes %s" % (r, number, target))
                elif "/" in target and top in LAYERS and top != lib and top not in LAYERS.get(lib, set()):
                    breaches.append("%s:%d: lib/%s/ may not use lib/%s/ (%s)" % (r, number, lib, top, target))
                elif lib == "search" and target in JUDGEMENT:
                    breaches.append("%s:%d: the search includes the verdict's judgement %s" % (r, number, target))

    for kind, sources in (("lib", libs), ("apps", apps)):
        mirror = os.path.join(root, "tests", kind)
        if not os.path.isdir(mirror):
            continue
        for d in sorted(os.listdir(mirror)):
            if os.path.isdir(os.path.join(mirror, d)) and d not in sources:
                breaches.append("tests/%s/%s/: mirrors no %s/%s/" % (kind, d, kind, d))
    for path in walk(root, "tests/lib"):
        name = os.path.basename(path)
        if not name.endswith("_test.cpp"):
            continue
        module = name[:-len("_test.cpp")]
        here = rel(path).split("/")[2]
        if module in module_home and module_home[module] != here:
            breaches.append("%s: tests lib/%s/%s, so it belongs in tests/lib/%s/" % (rel(path), module_home[module],
                                                                                  module, module_home[module]))

    for lib in libs:
        if lib == "support":
            continue
        for path in walk(root, os.path.join("lib", lib)):
            if not path.endswith((".cpp", ".h")):
                continue
            for number, line in code_lines(path):
                if PRINTING.search(line):
                    breaches.append("%s:%d: prints past the run's message sink" % (rel(path), number))

    for b in breaches:
        print(b)
    print("check_layout: %d breaches" % len(breaches))
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
