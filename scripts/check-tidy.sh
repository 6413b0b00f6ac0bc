#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: bug-prone patterns, function size, naming) on
# the libraries, the programs and the Python binding of a configured build
# folder (default: build), every warning an error. The tests, benchmarks and
# fuzz targets are left out.
set -euo pipefail
source "$(dirname "$0")/common.sh"
dir="$root/${1:-build}"
[ -f "$dir/compile_commands.json" ] || { echo "check-tidy: no $dir/compile_commands.json: configure the build first" >&2; exit 1; }
command -v run-clang-tidy > /dev/null || { echo "check-tidy: run-clang-tidy is missing (Debian package clang-tidy)" >&2; exit 1; }
quoted="$(printf '%s' "$root" | sed 's/[].[^$*+?(){}|\\]/\\&/g')"
files="^$quoted/(?!(tests|bench|fuzz|examples|build[^/]*)/)"
headers="^($quoted/(?!(tests|bench|fuzz|build[^/]*)/)|$(printf '%s' "$dir" | sed 's/[].[^$*+?(){}|\\]/\\&/g')/include_views/)"
log="$dir/clang-tidy.log"
start=$SECONDS
if ! run-clang-tidy -p "$dir" -j "$jobs" -quiet -header-filter="$headers" "$files" > "$log" 2>&1 ||
    grep -q "warning:\|error:" "$log"; then
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -A3 "warning:\|error:" | head -200
    echo "check-tidy: findings above (whole log: $log)" >&2
    exit 1
fi
echo "check-tidy: $(grep -c '^clang-tidy' "$log") files clean in $((SECONDS - start)) s"
