#!/usr/bin/env python3
"""Checks that every command the scripts call is installed by
scripts/install-deps.sh (or comes with every Debian system).

The scripts' simple commands are read with a small shell tokenizer; each
command word must be in COMMANDS below, and each package named there must be
in install-deps.sh's lists or be one of Debian's essential packages. Where
the command is on this machine, it must also belong to the package named.

    check_script_commands.py SOURCE_ROOT
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

# Command -> the Debian package that provides it. "essential" marks what
# every Debian system has (dpkg's Essential: yes packages and bash builtins
# run as programs).
COMMANDS = {
    "apt-get": "essential", "awk": "essential", "basename": "essential", "cat": "essential",
    "chmod": "essential", "cp": "essential", "cut": "essential", "date": "essential", "realpath": "essential", "dd": "essential", "bash": "essential", "dirname": "essential",
    "dpkg-query": "essential", "echo": "essential", "env": "essential", "find": "essential", "grep": "essential",
    "head": "essential", "hostname": "essential", "id": "essential", "kill": "essential", "ls": "essential",
    "mkdir": "essential", "mktemp": "essential", "nproc": "essential", "rm": "essential", "sed": "essential",
    "sleep": "essential", "sort": "essential", "tail": "essential", "tr": "essential", "wc": "essential",
    "cmake": "cmake", "ctest": "cmake", "cpack": "cmake",
    "clang-format": "clang-format", "clang++": "clang", "git": "git", "run-clang-tidy": "clang-tidy",
    "dpkg-deb": "essential", "dpkg-shlibdeps": "dpkg-dev", "file": "file",
    "python3": "python3", "/usr/bin/python3": "python3",
    "munged": "munge", "munge": "munge",
    "slurmctld": "slurmctld", "slurmd": "slurmd", "scontrol": "slurm-client", "sinfo": "slurm-client",
    "sbatch": "slurm-client", "squeue": "slurm-client", "scancel": "slurm-client",
    "snakemake": "snakemake",
}
# Slurm's daemons and clients come with slurm-wlm, which install-deps.sh names.
META_PACKAGES = {"slurm-wlm": {"slurmctld", "slurmd", "slurm-client"}}

# What CPack's Debian generator runs itself when scripts/check-package.sh
# calls cpack: the shared-library scan needs both.
PACKAGE_STEP = ["dpkg-shlibdeps", "file"]

BUILTINS = set("""
    . : [ [[ ]] alias break builtin cd command continue declare echo eval exec exit export false getopts
    hash local mapfile printf pwd read readarray readonly return set shift source test trap true type
    ulimit umask unset wait jobs { } ( ) ! case esac do done elif else fi for function if in select then
    time until while
""".split())
SEPARATORS = {"|", "||", "&&", ";", "&", "(", ")", "{", "}", "!", "then", "do", "else", "elif", "if", "while",
              "until", "time"}


def scripts(root):
    found = [os.path.join(root, ".ci", "run")]
    folder = os.path.join(root, "scripts")
    found += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".sh"))
    return [f for f in found if os.path.isfile(f)]


def strip_heredocs(text):
    """Drops here-document bodies (their lines are data, not commands)."""
    out, end = [], None
    for line in text.splitlines():
        if end is not None:
            if line.strip() == end:
                end = None
            continue
        m = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", line)
        if m:
            end = m.group(1)
        out.append(line)
    return "\n".join(out)


def closing_paren(text, start):
    """The index of the parenthesis that closes the one at START."""
    depth, j, quote = 0, start, None
    while j < len(text):
        ch = text[j]
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"":
            quote = ch
        elif ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                return j
        j += 1
    return len(text) - 1


def tokens(text):
    """Words and separators of a shell script; quotes kept inside words,
    comments, line continuations and redirections dropped."""
    text = strip_heredocs(text).replace("\\\n", " ")
    out, word, i, n = [], "", 0, len(text)

    def flush():
        nonlocal word
        if word:
            out.append(word)
        word = ""

    while i < n:
        c = text[i]
        if c in "'\"":
            j, inner = i + 1, []
            while j < n and text[j] != c:
                if c == '"' and text.startswith("$(", j) and not text.startswith("$((", j):
                    end = closing_paren(text, j + 1)
                    inner.append(text[j + 2:end])
                    j = end + 1
                else:
                    j += 2 if c == '"' and text[j] == "\\" else 1
            word += text[i:j + 1]
            i = j + 1
            for command in inner:
                # a command substitution inside quotes runs commands too
                flush()
                out.extend(["("] + tokens(command) + [")"])
        elif c == "\\":
            word += text[i:i + 2]
            i += 2
        elif c == "#" and not word:
            while i < n and text[i] != "\n":
                i += 1
        elif c == "$" and text.startswith("$((", i):
            depth, j = 0, i + 1
            while j < n:
                depth += {"(": 1, ")": -1}.get(text[j], 0)
                j += 1
                if depth == 0:
                    break
            word += "$x"
            i = j
        elif c == "$" and text.startswith("$(", i):
            flush()
            out.append("(")
            i += 2
        elif c == "$" and text.startswith("${", i):
            j = text.index("}", i)
            word += text[i:j + 1]
            i = j + 1
        elif c in " \t":
            flush()
            i += 1
        elif c in "\n;|&()":
            flush()
            two = text[i:i + 2]
            if two in (";;", "||", "&&"):
                out.append(two)
                i += 2
            else:
                out.append(";" if c == "\n" else c)
                i += 1
        elif c in "<>":
            # a redirection: its operator, a descriptor before it, its target
            if word.isdigit():
                word = ""
            j = i
            while j < n and text[j] in "<>&":
                j += 1
            while j < n and text[j] in " \t":
                j += 1
            flush()
            i = j
            # the target word is skipped
            while i < n and text[i] not in " \t\n;|&()":
                if text[i] in "'\"":
                    q = text[i]
                    i = text.index(q, i + 1) + 1
                else:
                    i += 1
        else:
            word += c
            i += 1
    flush()
    return out


def command_words(text):
    """The words in command position of every simple command in TEXT."""
    words, expect, skip_to, in_case, pattern = [], True, None, 0, False
    toks = tokens(text)
    k = 0
    while k < len(toks):
        tok = toks[k]
        k += 1
        if skip_to is not None:
            if tok == skip_to:
                skip_to = None
                # the case word read: patterns follow
                pattern = tok == "in" and in_case > 0
            continue
        if tok == "esac":
            in_case -= 1
            pattern, expect = False, False
            continue
        if pattern:
            if tok == ")":
                pattern, expect = False, True
            continue
        if tok in ("[[", "["):
            skip_to = "]]" if tok == "[[" else "]"
            expect = False
            continue
        if tok == "case":
            in_case += 1
            skip_to = "in"
            pattern = False
            continue
        if tok == ";;" and in_case:
            pattern = True
            continue
        if tok in SEPARATORS or tok == ";":
            expect = True
            continue
        if not expect:
            continue
        if re.match(r"^\w+\+?=", tok):
            if tok.endswith("=") and k < len(toks) and toks[k] == "(":
                skip_to = ")"
                k += 1
            continue
        if tok == "command" and k < len(toks) and toks[k] in ("-v", "-V"):
            # a lookup, not a call
            k += 2
            expect = False
            continue
        if tok in ("env", "sudo", "$SUDO", "exec", "command", "builtin"):
            if tok in ("env", "sudo"):
                words.append(tok)
            continue
        if tok.startswith("-") and words and words[-1] in ("env", "command"):
            continue
        words.append(tok)
        expect = False
        if tok in ("for", "select"):
            skip_to = "do"
            expect = True
        elif tok == "function":
            expect = False
    return words


def functions(text):
    return set(re.findall(r"^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)", text, re.M))


def package_lists(root):
    text = open(os.path.join(root, "scripts", "install-deps.sh")).read()
    names = set()
    for m in re.finditer(r"^\s*\w*packages\+?=\(([^)]*)\)", text, re.M | re.S):
        names.update(m.group(1).split())
    return names


def main():
    root = sys.argv[1]
    problems = []
    listed = package_lists(root)
    for meta, parts in META_PACKAGES.items():
        if meta in listed:
            listed |= parts
    for script in scripts(root):
        text = open(script).read()
        own = functions(text)
        for word in command_words(text):
            if word in BUILTINS or word in own or "$" in word or word.startswith(("'", '"', "./")):
                continue
            if word not in COMMANDS:
                problems.append("%s calls %s, which this test does not know: add it to COMMANDS with its package"
                                % (os.path.relpath(script, root), word))
    for command in PACKAGE_STEP:
        if command not in COMMANDS:
            problems.append("the package step's %s is not in COMMANDS" % command)
    for command, package in sorted(COMMANDS.items()):
        if package != "essential" and package not in listed:
            problems.append("%s comes with %s, which scripts/install-deps.sh does not install" % (command, package))
        path = shutil.which(command)
        if path and shutil.which("dpkg-query") and not command.startswith("/"):
            owner = owning_package(path) or owning_package(os.path.realpath(path))
            if owner is None:
                continue
            if package == "essential":
                if not essential(owner):
                    problems.append("%s is in %s, which is not essential: name it in COMMANDS and install it"
                                    % (command, owner))
            elif owner != package and owner not in depends(package):
                problems.append("%s is in %s here, not in %s as COMMANDS says" % (command, owner, package))
    for p in problems:
        print("check-script-commands: " + p)
    if problems:
        return 1
    print("check-script-commands: %d commands, each installed by install-deps.sh or essential" % len(COMMANDS))
    return 0


def owning_package(path):
    result = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout:
        return None
    return result.stdout.split(":")[0].strip()


def essential(package):
    """Essential, or of required priority: on every Debian system."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${Essential} ${Priority}", package], capture_output=True,
                            text=True)
    return result.stdout.split()[:1] == ["yes"] or result.stdout.strip().endswith("required")


def depends(package, levels=3):
    """The packages that PACKAGE pulls in, LEVELS dependencies deep (clang ->
    clang-14, python3 -> python3.11 -> python3.11-minimal)."""
    found, todo = set(), {package}
    for _ in range(levels):
        pulled = set()
        for name in todo:
            result = subprocess.run(["dpkg-query", "-W", "-f=${Pre-Depends}, ${Depends}", name],
                                    capture_output=True, text=True)
            pulled |= {re.split(r"[\s(:]", d.strip())[0] for d in re.split(r"[,|]", result.stdout) if d.strip()}
        todo = pulled - found
        found |= pulled
    return found


if __name__ == "__main__":
    sys.exit(main())
