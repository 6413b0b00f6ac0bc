#!/usr/bin/env python3
"""Runs the command blocks of the README and the docs pages as a reader would
paste them, from the root of a fresh copy of the repository, after the quick
start (the programs installed into build/install/bin and on PATH).

  run_doc_commands.py SOURCE_DIR BUILD_DIR PYTHON_DIR [FILE.md...]

A ```sh block runs in bash (stopping at its first failing command), a
```python block in the interpreter running this script after the page's
earlier python blocks, as in a notebook; the blocks of one page run in order
in one copy, so a later block may use an earlier one's files and names. A comment line right after a block changes what is done with it:

  <!-- docs-test: skip (REASON) -->   not run (it needs root, a cluster, or is
                                      the quick start itself)
  <!-- docs-test: long -->            not run (a bench of minutes or hours); each
                                      bench/*.py it names must answer --help
  <!-- docs-test: exit N -->          must end with exit status N

Exit status 1 when a block fails, naming its page and line.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\s*$")
MARK = re.compile(r"^<!-- docs-test: (skip|long|exit)\b\s*(.*?)\s*-->$")
PROGRAMS = ("twigtrim", "arbornorm", "treepair", "treexform", "treeview", "swccheck")
# One block of a page may take this long (a small batch or workflow run).
BLOCK_SECONDS = 300


def blocks(path):
    """(line, language, text, mark, mark argument) of each fenced block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m or not m.group(1):
            i += 1
            continue
        start, lang, body = i + 1, m.group(1), []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i])
            i += 1
        i += 1
        mark = MARK.match(lines[i]) if i < len(lines) else None
        found.append((start, lang, "\n".join(body) + "\n", mark.group(1) if mark else None,
                      mark.group(2) if mark else ""))
    return found


def fresh_copy(source, build, python_dir, workdir):
    """The repository's files (not its build folders) with build/ standing for
    the real build, the programs installed as the demo installs them."""
    copy = os.path.join(workdir, "repo")
    ignore = shutil.ignore_patterns(".git", "build", "build-*", "out", "try", "__pycache__")
    shutil.copytree(source, copy, ignore=ignore, symlinks=True)
    bin_dir = os.path.join(build, "install", "bin")
    os.makedirs(bin_dir, exist_ok=True)
    for program in PROGRAMS:
        target = os.path.join(build, "apps", program, program)
        link = os.path.join(bin_dir, program)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
    os.symlink(build, os.path.join(copy, "build"))
    return copy, bin_dir


def run_page(page, source, build, python_dir):
    failures = []
    with tempfile.TemporaryDirectory(prefix="docs-test-") as workdir:
        copy, bin_dir = fresh_copy(source, build, python_dir, workdir)
        home = os.path.join(workdir, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   PYTHONPATH=python_dir, PYTHONDONTWRITEBYTECODE="1")
        python_before = ""
        for line, lang, text, mark, arg in blocks(os.path.join(source, page)):
            where = "%s:%d" % (page, line)
            if lang not in ("sh", "python") or mark == "skip":
                continue
            if mark == "long":
                for script in sorted(set(re.findall(r"bench/[\w.]+\.py", text))):
                    p = subprocess.run([sys.executable, script, "--help"], cwd=copy, env=env,
                                       capture_output=True, text=True)
                    if p.returncode != 0:
                        failures.append("%s: %s --help: exit %d\n%s" % (where, script, p.returncode, p.stderr))
                continue
            if lang == "sh":
                command = ["bash", "-e", "-o", "pipefail", "-c", text]
            else:
                command = [sys.executable, "-c", python_before + text]
                python_before += text
            try:
                p = subprocess.run(command, cwd=copy, env=env, capture_output=True, text=True,
                                   timeout=BLOCK_SECONDS)
            except subprocess.TimeoutExpired:
                failures.append("%s: did not end within %d s" % (where, BLOCK_SECONDS))
                continue
            want = int(arg) if mark == "exit" else 0
            if p.returncode != want:
                failures.append("%s: exit status %d, expected %d\n--- block\n%s--- stdout\n%s--- stderr\n%s"
                                % (where, p.returncode, want, text, p.stdout[-2000:], p.stderr[-2000:]))
    return failures


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def broken_links(page, source):
    """Relative links of a page whose file, or heading, is not there."""
    path = os.path.join(source, page)
    text = open(path, encoding="utf-8").read()
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        name, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not os.path.exists(linked):
            broken.append("%s: link to %s: no such file" % (page, target))
        elif anchor and linked.endswith(".md"):
            headings = re.findall(r"^#+ (.*)$", open(linked, encoding="utf-8").read(), re.M)
            if anchor not in {slug(h) for h in headings}:
                broken.append("%s: link to %s: no such heading" % (page, target))
    return broken


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, build, python_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    pages = sys.argv[4:] or ["README.md"] + sorted(
        os.path.join("docs", f) for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md"))
    failures = []
    for page in pages + ["CHANGELOG.md"]:
        if os.path.exists(os.path.join(source, page)):
            failures += broken_links(page, source)
    for page in pages:
        failures += run_page(page, source, build, python_dir)
    for f in failures:
        print("FAILED " + f)
    print("%d pages, %d failing blocks" % (len(pages), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
