#!/usr/bin/env bash
# Configures and builds into the folder given (default: build), with any
# further CMake options passed after it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
dir="${1:-build}"
shift || true
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=Release -DMORPH_WERROR="$werror" "$@"
cmake --build "$root/$dir" -j "$jobs"
