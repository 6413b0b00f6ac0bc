#!/usr/bin/env bash
# Fails when code outside the programs and lib/support/ reads or sets environment
# variables: the libraries get their settings typed, with the run. Tests may
# hand an environment to the programs they start, and the tests of lib/support/
# and the test kit may read it; fuzz/ and bench/ may set what they test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root"
allowed='^\./(apps/[a-z]+|lib/support|fuzz|bench|tests/lib/support|tests/tools)/'
cpp_calls='\b(getenv|secure_getenv|setenv|unsetenv|putenv|clearenv|qgetenv|qputenv|qunsetenv|qEnvironmentVariable[A-Za-z]*)[[:space:]]*\('
py_calls='\bos\.(environ|getenv|putenv|unsetenv)\b'
found=0
while IFS= read -r -d '' file; do
    [[ "$file" =~ $allowed ]] && continue
    if grep -nE "$cpp_calls" "$file"; then
        echo "check-environment: $file reads or sets the environment" >&2
        found=1
    fi
done < <(find . \( -path './build*' -o -path './.git' \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
# The Python module adapts the library; only the Python tests may start programs with an environment.
while IFS= read -r -d '' file; do
    if grep -nE "$py_calls" "$file"; then
        echo "check-environment: $file reads or sets the environment" >&2
        found=1
    fi
done < <(find ./python -name '*.py' -print0)
if [ "$found" -ne 0 ]; then exit 1; fi
echo "check-environment: no environment read or set outside the programs and lib/support/"
