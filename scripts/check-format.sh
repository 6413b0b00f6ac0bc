#!/usr/bin/env bash
# Fails when any tracked C++ source differs from what clang-format makes of it
# with the repository's .clang-format; lists the differences.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no tracked C++ source found" >&2
    exit 1
fi
clang-format --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files as clang-format writes them"
