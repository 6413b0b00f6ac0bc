#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: the regular
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the fuzz targets for a bounded time.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/install-deps.sh"

echo "== regular build and tests"
bash "$root/scripts/build.sh" build -DMORPH_TESTS=ON -DMORPH_BENCH=ON -DMORPH_SANITIZE=OFF
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build and tests"
bash "$root/scripts/build.sh" build-asan "${sanitizer_cmake[@]}"
(cd "$root/build-asan" && env "${sanitizer_env[@]}" ctest --output-on-failure -j "$jobs")

if [ -f "$root/scripts/fuzz.sh" ]; then
    echo "== fuzz targets"
    bash "$root/scripts/fuzz.sh"
fi
echo "== all tests passed"
