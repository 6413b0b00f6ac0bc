#!/usr/bin/env bash
# Configures and builds into the folder given (default: build), with any
# further CMake options passed after it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build}"
shift || true
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$root/$dir" -j "$jobs"
