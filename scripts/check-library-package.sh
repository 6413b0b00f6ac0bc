#!/usr/bin/env bash
# Installs the libraries of a configured and built build folder (default:
# build) into a scratch prefix, builds examples/cpp_library against that
# installed package with find_package, and runs it on an example neuron.
set -euo pipefail
source "$(dirname "$0")/common.sh"
dir="$root/${1:-build}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cmake --install "$dir" --prefix "$scratch/prefix" > "$scratch/install.log"
cmake -S "$root/examples/cpp_library" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" > "$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" -j "$jobs" > "$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
out="$("$scratch/build/prune_and_count" "$root/examples/neocortex_rat_c010398b.swc")"
grep -qE '^[0-9]+ nodes, [0-9]+ kept after pruning$' <<< "$out" ||
    { echo "check-library-package: the example printed: $out"; exit 1; }
echo "check-library-package: examples/cpp_library built against the installed package: $(tail -1 <<< "$out")"
