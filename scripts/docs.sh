#!/usr/bin/env bash
# Builds the documentation site into BUILD/docs-html (default build: the
# demo's build folder, which holds the nmorph module the reference is read
# from; a relative BUILD is taken from the repository's root); warnings are
# errors. Open BUILD/docs-html/index.html.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build="$(cd "$root" && realpath -m "${1:-build}")"
if [ ! -d "$build/python/nmorph" ]; then
    echo "docs.sh: no nmorph module in $build/python: build with -DMORPH_PYTHON=ON first (bash scripts/demo.sh)" >&2
    exit 1
fi
if [ ! -x /usr/bin/sphinx-build ]; then
    echo "docs.sh: Sphinx is missing: run bash scripts/install-deps.sh --tests" >&2
    exit 1
fi
PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m sphinx -W --keep-going -q -b html \
    -c "$root/docs" -d "$build/docs-doctrees" "$root" "$build/docs-html"
# The site's first page is docs/index.html; the folder's own index leads there.
echo '<!DOCTYPE html><meta charset="utf-8"><meta http-equiv="refresh" content="0; url=docs/index.html">' \
    > "$build/docs-html/index.html"
echo "docs.sh: open $build/docs-html/index.html"
