#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: the regular
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the fuzz targets for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
bash "$root/scripts/install-deps.sh"

echo "== regular build and tests"
bash "$root/scripts/build.sh" build -DMORPH_TESTS=ON -DMORPH_BENCH=ON -DMORPH_SANITIZE=OFF -DMORPH_PYTHON=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build and tests"
bash "$root/scripts/build.sh" build-asan -DMORPH_SANITIZE=ON -DMORPH_TESTS=ON -DMORPH_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs")

if [ -f "$root/scripts/fuzz.sh" ]; then
    echo "== fuzz targets"
    bash "$root/scripts/fuzz.sh"
fi
echo "== all tests passed"
