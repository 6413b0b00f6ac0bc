#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: the regular
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the fuzz targets for a bounded time.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/install-deps.sh" --tests

# CTest hides a skipped test's output; the tests that can skip leave their
# reason under Testing/Skipped/.
print_skip_reasons() {
    local note
    for note in "$1"/Testing/Skipped/*.txt; do
        [ -f "$note" ] && echo "skipped $(basename "$note" .txt): $(cat "$note")"
    done
    return 0
}

echo "== regular build and tests"
bash "$root/scripts/build.sh" build -DMORPH_TESTS=ON -DMORPH_BENCH=ON -DMORPH_SANITIZE=OFF -DMORPH_PYTHON=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
print_skip_reasons "$root/build"

echo "== clang-tidy"
bash "$root/scripts/check-tidy.sh" build

echo "== C++ libraries installed, and an outside project built against them"
bash "$root/scripts/check-library-package.sh" build

echo "== Debian package"
bash "$root/scripts/check-package.sh" build

echo "== sanitizer build and tests"
bash "$root/scripts/build.sh" build-asan "${sanitizer_cmake[@]}"
(cd "$root/build-asan" && env "${sanitizer_env[@]}" ctest --output-on-failure -j "$jobs")
print_skip_reasons "$root/build-asan"

if [ -f "$root/scripts/fuzz.sh" ]; then
    echo "== fuzz targets"
    bash "$root/scripts/fuzz.sh"
fi
echo "== all tests passed"
