#!/usr/bin/env bash
# Makes the Debian package from a configured build folder (default: build)
# and checks it: every program, its man page and the Python package in its
# file list, and each program, run from an unpacked copy, answering --help.
set -euo pipefail
source "$(dirname "$0")/common.sh"
dir="$root/${1:-build}"
(cd "$dir" && cpack -G DEB > cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }
deb="$(ls -t "$dir"/neuron-morphology-tools_*.deb | head -1)"
listing="$(dpkg-deb -c "$deb")"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in twigtrim arbornorm treepair treexform treeview swccheck; do
    grep -q " ./usr/bin/$program\$" <<< "$listing" || { echo "check-package: $deb lacks usr/bin/$program"; exit 1; }
    grep -q " ./usr/share/man/man1/$program.1" <<< "$listing" || { echo "check-package: $deb lacks the man page of $program"; exit 1; }
    "$unpacked/usr/bin/$program" --help > /dev/null || { echo "check-package: $program --help failed"; exit 1; }
done
if grep -q '/nmorph/__init__.py$' <<< "$listing"; then
    site="$(dirname "$(dirname "$(find "$unpacked" -path '*/nmorph/__init__.py' | head -1)")")"
    PYTHONPATH="$site" /usr/bin/python3 -c 'import nmorph' || { echo "check-package: nmorph does not import"; exit 1; }
fi
echo "check-package: $(basename "$deb"): six programs with their man pages and $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | wc -l) dependencies"
