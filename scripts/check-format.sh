#!/usr/bin/env bash
# Fails when any tracked C++ source differs from what clang-format makes of it
# with the repository's .clang-format; lists the differences.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root"
# The tracked sources; outside a git checkout, every source but the build folders.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else
    mapfile -d '' files < <(find . \( -path './build*' -o -path './.git' \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no tracked C++ source found" >&2
    exit 1
fi
clang-format --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files as clang-format writes them"
