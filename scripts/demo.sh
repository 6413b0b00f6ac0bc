#!/usr/bin/env bash
# Sets everything up, builds, and runs the tools on the bundled examples:
# prunes and pre-processes a neuron, registers a moved copy of it whose true
# map is known, and moves that copy again with the transform found.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build -DMORPH_TESTS=OFF -DMORPH_BENCH=OFF -DMORPH_PYTHON=ON
# The programs, their man pages and the Python package, installed where this
# user may write; see the lines at the end.
cmake --install "$root/build" --prefix "$root/build/install" > /dev/null
bin="$root/build"
out="$root/out"
mkdir -p "$out"
ex="$root/examples"
pair="$ex/registration_pair"

# Progress goes to one log per tool; the lines at the end say what was done.
"$bin/apps/twigtrim/twigtrim" -i "$ex/neocortex_rat_c010398b.swc" -o "$out/neocortex_pruned.swc" > "$out/twigtrim.log" 2>&1
"$bin/apps/arbornorm/arbornorm" -i "$ex/neocortex_rat_c010398b.swc" -o "$out/neocortex_preprocessed.swc" -s 2 \
    > "$out/arbornorm.log" 2>&1
# A fixed seed, so that every run writes the same files.
TREEPAIR_SEED=1 "$bin/apps/treepair/treepair" -r -t "$ex/neocortex_rat_c010398b.swc" -s "$pair/moving.swc" \
    -o "$out/moving_registered.swc" --transform "$out/moving_registered.transform.txt" \
    --report "$out/moving_registered.json" --picture "$out/registration.png" > "$out/treepair.log" 2>&1
"$bin/apps/treexform/treexform" -m "$out/moving_registered.transform.txt" -i "$pair/moving.swc" \
    -o "$out/moving_by_transform.swc" > "$out/treexform.log" 2>&1
"$bin/apps/treeview/treeview" "$ex/neocortex_rat_c010398b.swc" "$ex/pyramidal_rat_ca1_a.swc" \
    -o "$out/two_neurons.png" > "$out/treeview.log" 2>&1

echo
echo "Outputs written to $out:"
ls -l "$out"
echo
/usr/bin/python3 - "$out" "$pair" <<'PY'
import json, math, os, sys

out, pair = sys.argv[1], sys.argv[2]


def nodes(path):
    found = {}
    with open(path) as fh:
        for line in fh:
            f = line.split()
            if len(f) >= 7 and not line.lstrip().startswith("#"):
                found.setdefault(int(f[0]), tuple(float(v) for v in f[2:5]))
    return found


def count(path):
    return len(nodes(path))


print("twigtrim:  pruned neocortex_rat_c010398b.swc to %d nodes (neocortex_pruned.swc)"
      % count(os.path.join(out, "neocortex_pruned.swc")))
print("arbornorm: resampled and aligned it to %d nodes (neocortex_preprocessed.swc)"
      % count(os.path.join(out, "neocortex_preprocessed.swc")))
report = json.load(open(os.path.join(out, "moving_registered.json")))
moved = nodes(os.path.join(out, "moving_registered.swc"))
truth = nodes(os.path.join(pair, "truth.swc"))
d = [math.dist(moved[n], p) for n, p in truth.items()]
rms = math.sqrt(sum(v * v for v in d) / len(d))
floor = json.load(open(os.path.join(pair, "pair.json")))["jitter_floor_rms"]
print("treepair:  registered registration_pair/moving.swc onto neocortex_rat_c010398b.swc (-r, seed %d): "
      "verdict %s, RMS error against truth.swc %.4f (jitter floor %.4f)"
      % (report["seed"], report["score"]["verdict"], rms, floor))


def node_lines(path):
    # treexform keeps the input's header comments, treepair only its #comment line.
    return [line for line in open(path, "rb") if not line.startswith(b"#")]


same = node_lines(os.path.join(out, "moving_by_transform.swc")) == node_lines(os.path.join(out, "moving_registered.swc"))
print("treexform: moved registration_pair/moving.swc by the transform file: node lines %s treepair's output"
      % ("identical to" if same else "DIFFERENT FROM"))
print("treepair:  drew the fixed tree, the copy as read and the registered copy (registration.png)")
print("treeview:  drew two example neurons side by side in three projections (two_neurons.png)")
PY
# Debian's interpreter, which the module is built for (another python3 may
# come first on PATH).
PYTHONPATH="$(echo "$root"/build/install/lib/python3*/dist-packages)" /usr/bin/python3 - "$ex" <<'PY'
import os, sys
import nmorph

nodes, _ = nmorph.read_swc(os.path.join(sys.argv[1], "neocortex_rat_c010398b.swc"))
kept, diameter = nmorph.prune_twigs(nodes)
print("nmorph:    read neocortex_rat_c010398b.swc (%d nodes) and pruned it to %d, as twigtrim does"
      % (len(nodes), len(kept)))
PY
echo
echo "The programs are in $root/build/install/bin. Put them on PATH with"
echo "    export PATH=\"$root/build/install/bin:\$PATH\""
echo "or install the programs, their man pages and the nmorph Python package for yourself with"
echo "    cmake --install $root/build --prefix \"\$HOME/.local\""
echo "(then /usr/bin/python3 -c 'import nmorph' works from any folder), or, as root, for every user with"
echo "    cmake --install $root/build"
