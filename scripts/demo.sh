#!/usr/bin/env bash
# Sets everything up, builds, and runs the three tools on the bundled examples.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build -DMORPH_TESTS=OFF -DMORPH_BENCH=OFF
bin="$root/build"
out="$root/out"
mkdir -p "$out"
ex="$root/examples"
"$bin/twigtrim/twigtrim" -i "$ex/neocortex_rat_c010398b.swc" -o "$out/neocortex_pruned.swc"
"$bin/arbornorm/arbornorm" -i "$ex/neocortex_rat_c010398b.swc" -o "$out/neocortex_preprocessed.swc" -s 2
"$bin/treepair/treepair" -t "$ex/neocortex_rat_c010398b.swc" -s "$ex/pyramidal_rat_ca1_a.swc" \
    -o "$out/pyramidal_onto_neocortex.swc" > "$out/treepair.log"
"$bin/treeview/treeview" "$ex/neocortex_rat_c010398b.swc" "$out/pyramidal_onto_neocortex.swc" \
    -o "$out/registration.png"
echo
echo "Outputs written to $out:"
ls -l "$out"
