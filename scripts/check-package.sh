#!/usr/bin/env bash
# Makes the Debian package from a configured build folder (default: build)
# and checks it: every program, its man page and the Python package in its
# file list, and each program, run from an unpacked copy, answering --help;
# the Python dependency pinned to the module's version, and the maintainer
# scripts compiling the bytecode and cleaning it so that removal leaves nothing.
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
    fail() { echo "check-package: $*"; exit 1; }
    package="$(dirname "$(find "$unpacked" -path '*/nmorph/__init__.py' | head -1)")"
    site="$(dirname "$package")"
    # The Python dependency is pinned to the version the module was built for.
    built="$(find "$package" -name '_nmorph.cpython-*.so' | sed -E 's/.*cpython-3([0-9]+)-.*/\1/')"
    depends="$(dpkg-deb -f "$deb" Depends)"
    for pin in "python3 (>= 3.$built)" "python3 (<< 3.$((built + 1)))"; do
        grep -qF "$pin" <<< "$depends" || fail "Depends lacks $pin: $depends"
    done
    # The maintainer scripts compile the bytecode and remove it again, so that
    # dpkg removes the package's folder whole. They are run here on the
    # unpacked copy (DPKG_ROOT), as dpkg runs them on the system.
    control="$unpacked.control"
    trap 'rm -rf "$unpacked" "$control"' EXIT
    dpkg-deb -e "$deb" "$control"
    for script in postinst prerm; do
        [ -x "$control/$script" ] || fail "$deb has no executable $script"
    done
    DPKG_ROOT="$unpacked" "$control/postinst" configure || fail "postinst failed"
    [ -n "$(find "$package/__pycache__" -name "__init__.cpython-3$built.pyc" 2>/dev/null)" ] ||
        fail "postinst compiled no bytecode for Python 3.$built"
    # An import with bytecode writing on, as a user's would be.
    (cd / && env -u PYTHONDONTWRITEBYTECODE PYTHONPATH="$site" /usr/bin/python3 -c 'import nmorph') ||
        fail "nmorph does not import"
    DPKG_ROOT="$unpacked" "$control/prerm" remove || fail "prerm failed"
    # What dpkg then removes: the package's own files; the folder must be left empty.
    while read -r file; do
        [ -d "$unpacked/$file" ] || rm -f "$unpacked/$file"
    done < <(dpkg-deb -c "$deb" | awk '{print $6}')
    left="$(find "$package" -mindepth 1)"
    [ -z "$left" ] || fail "removal would leave in $package: $left"
fi
echo "check-package: $(basename "$deb"): six programs with their man pages and $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | wc -l) dependencies"
