# Set-up shared by the scripts (sourced, not run): the repository root, how
# many jobs to run at once, the sanitizer run-time options and the CMake
# options of the sanitizer build.
#   MORPH_JOBS    parallel jobs for builds and tests (default: every core)
#   MORPH_WERROR  ON makes every compiler warning an error (CI sets it)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${MORPH_JOBS:-$(nproc 2>/dev/null || echo 2)}"
werror="${MORPH_WERROR:-OFF}"
# Leaks count as failures and undefined behaviour stops the program with a trace.
sanitizer_env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
sanitizer_cmake=(-DMORPH_SANITIZE=ON -DMORPH_TESTS=ON -DMORPH_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
