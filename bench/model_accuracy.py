#!/usr/bin/env python3
"""model_accuracy.py --treepair EXE [--tools DIR] [options]

Accuracy of `treepair --model affine|similarity|rigid` on moved copies of
real neurons whose true map is rigid, a similarity or a mirrored rigid map.

Each neuron is thinned to about --nodes nodes; for each kind of truth, each
dropout and each seed, DIR/make_pair.py builds one case with jitter --jitter:
  rigid       --aniso 1 --shear 0
  similarity  --aniso 1 --shear 0 --scale 1.3
  mirror      --aniso 1 --shear 0 --mirror
and the dropouts are: none, 30 % thin (deeper nodes first) and 50 % trim (a
partly traced copy). Every case is registered (TREEPAIR_SEED=1) with the
affine model and with the truth's own model (rigid, similarity, rigid
--mirror), each with and without -r, and scored by DIR/score.py. A run finds
the floor when its RMS is at most 1.05 times the jitter floor.

Printed: one table row per case, the matrices' distance from their model
(max |R^T R - s^2 I| / s^2, the determinant's sign), and the checks:
  - the truth's model with -r finds the floor in every case;
  - its matrices are exactly of the model (to 1e-9; determinant +1, or -1
    only with --mirror on a mirror truth);
  - at 50 % trim, the rigid model finds the floor in at least as many cases
    as the affine model (with -r each), the counts in a table.
Exit status 0 when every check holds. Needs numpy for make_pair.py.
"""
import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swctools import read_swc_fields as read_swc, thinned, write_swc  # noqa: E402

DEFAULT_NEURONS = [
    "neocortex_rat_c010398b.swc",
    "pyramidal_rat_ca1_a.swc",
    "flywire_fly_unsorted.swc",
    "entorhinal_ec3_a.swc",
]
FLOOR_FACTOR = 1.05     # "finds the floor": RMS at most this times the floor
EXACT = 1e-9            # a matrix of its model, to this
RIGID = ["--aniso", "1", "--shear", "0"]
TRUTHS = {
    "rigid": (RIGID, ["--model", "rigid"]),
    "similarity": (RIGID + ["--scale", "1.3"], ["--model", "similarity"]),
    "mirror": (RIGID + ["--mirror"], ["--model", "rigid", "--mirror"]),
}
DROPOUTS = [("none", 0.0, "thin"), ("thin 30%", 0.3, "thin"), ("trim 50%", 0.5, "trim")]


def run_treepair(a, case, tag, options):
    out = os.path.join(case, "out_%s.swc" % tag)
    transform = os.path.join(case, "transform_%s.txt" % tag)
    args = [a.treepair] + options + ["-t", os.path.join(case, "fixed.swc"), "-s",
                                     os.path.join(case, "moving.swc"), "-o", out, "--transform", transform]
    p = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, TREEPAIR_SEED="1"), check=False)
    with open(out + ".log", "w") as log:
        log.write(p.stdout + p.stderr)
    matrix = None
    if p.returncode == 0:
        with open(transform) as fh:
            matrix = [float(v) for v in fh.read().split()][:12]
    return out, matrix


def score(a, truth, result):
    p = subprocess.run([a.python, os.path.join(a.tools, "score.py"), truth, result, "--json"],
                       capture_output=True, text=True, check=False)
    return json.loads(p.stdout)["rms"] if p.returncode == 0 else float("nan")


def model_error(m):
    """max |L^T L - s^2 I| / s^2 of the linear part L, and the sign of det L."""
    L = [m[0:3], m[4:7], m[8:11]]
    det = (L[0][0] * (L[1][1] * L[2][2] - L[1][2] * L[2][1]) - L[0][1] * (L[1][0] * L[2][2] - L[1][2] * L[2][0])
           + L[0][2] * (L[1][0] * L[2][1] - L[1][1] * L[2][0]))
    s2 = abs(det) ** (2.0 / 3.0)
    err = max(abs(sum(L[k][i] * L[k][j] for k in range(3)) - (s2 if i == j else 0)) / s2
              for i in range(3) for j in range(3))
    return err, 1 if det > 0 else -1


def one_case(a, neuron, src, truth_kind, dropout, seed):
    make_args, model_opts = TRUTHS[truth_kind]
    label, share, mode = dropout
    case = os.path.join(a.work, "%s_%s_%s_s%d" % (os.path.splitext(neuron)[0], truth_kind,
                                                  label.replace(" ", "").replace("%", ""), seed))
    subprocess.run([a.python, os.path.join(a.tools, "make_pair.py"), src, case, "--seed", str(seed), "--jitter",
                    str(a.jitter), "--dropout", str(share), "--dropout-mode", mode] + make_args,
                   capture_output=True, check=True)
    with open(os.path.join(case, "pair.json")) as fh:
        floor = json.load(fh)["jitter_floor_rms"]
    truth = os.path.join(case, "truth.swc")
    row = {"neuron": neuron, "truth": truth_kind, "dropout": label, "seed": seed, "floor": floor,
           "model_name": " ".join(model_opts[1:])}
    for tag, opts in (("affine", []), ("affine_r", ["-r"]), ("model", model_opts), ("model_r", model_opts + ["-r"])):
        out, matrix = run_treepair(a, case, tag, opts)
        row[tag] = score(a, truth, out) / floor
        if tag.startswith("model"):
            row[tag + "_exact"] = model_error(matrix) if matrix else (float("nan"), 0)
    return row


def found(ratio):
    return ratio <= FLOOR_FACTOR


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--treepair", required=True, help="the treepair program")
    ap.add_argument("--tools", default=here,
                    help="folder of make_pair.py and score.py")
    ap.add_argument("--data", default=os.path.join(here, "..", "tests", "data", "real"))
    ap.add_argument("--neurons", default=",".join(DEFAULT_NEURONS))
    ap.add_argument("--nodes", type=int, default=1000, help="thin each neuron to about this many nodes")
    ap.add_argument("--jitter", type=float, default=0.05)
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "model_accuracy_cases"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--python", default=sys.executable, help="interpreter for the case scripts")
    a = ap.parse_args()
    a.treepair = os.path.abspath(a.treepair)
    os.makedirs(a.work, exist_ok=True)

    srcs = []
    for name in a.neurons.split(","):
        src = os.path.join(a.work, "src_" + name)
        write_swc(src, thinned(read_swc(os.path.join(a.data, name)), a.nodes), "thinned " + name)
        srcs.append((name, src))
    seeds = [int(v) for v in a.seeds.split(",")]
    jobs = [(n, s, t, d, seed) for n, s in srcs for t in TRUTHS for d in DROPOUTS for seed in seeds]
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        rows = list(pool.map(lambda j: one_case(a, *j), jobs))

    print("RMS / jitter floor (%d cases, jitter %g, about %d nodes per neuron)" % (len(rows), a.jitter, a.nodes))
    print()
    print("| neuron | truth | dropout | seed | floor | affine | affine -r | model | RMS model | model -r "
          "| model -r: max abs(RᵀR - s²I)/s² | det |")
    print("|---|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|")
    for r in rows:
        err, sign = r["model_r_exact"]
        print("| %s | %s | %s | %d | %.4g | %.3f | %.3f | %s | %.3f | %.3f | %.1e | %+d |" % (
            r["neuron"], r["truth"], r["dropout"], r["seed"], r["floor"], r["affine"], r["affine_r"], r["model_name"],
            r["model"], r["model_r"], err, sign))

    ok = True
    print()
    print("| truth | dropout | cases | affine | affine -r | model | model -r |")
    print("|---|---|---:|---:|---:|---:|---:|")
    tags = ("affine", "affine_r", "model", "model_r")
    for t in TRUTHS:
        for label, _, _ in DROPOUTS:
            sel = [r for r in rows if r["truth"] == t and r["dropout"] == label]
            print("| %s (%s) | %s | %d | %s |" % (
                t, TRUTHS[t][1][1] + (" --mirror" if t == "mirror" else ""), label, len(sel),
                " | ".join("%d (%.2f, %.3g)" % (sum(found(r[k]) for r in sel), statistics.median(r[k] for r in sel),
                                                max(r[k] for r in sel)) for k in tags)))
    print("(cases within %.2f x floor; in brackets the median and the largest RMS / floor)" % FLOOR_FACTOR)

    missed = [r for r in rows if not found(r["model_r"])]
    inexact = [r for r in rows for tag in ("model_exact", "model_r_exact")
               if not (r[tag][0] <= EXACT) or r[tag][1] != (-1 if r["truth"] == "mirror" else 1)]
    ok = not missed and not inexact
    print()
    print("model -r finds the floor in %d of %d cases%s" % (len(rows) - len(missed), len(rows), "".join(
        "\n  missed: %s %s %s seed %d (%.3f)" % (r["neuron"], r["truth"], r["dropout"], r["seed"], r["model_r"])
        for r in missed)))
    print("matrices not exactly of their model: %d" % len(inexact))
    trim = [r for r in rows if r["dropout"] == "trim 50%" and r["truth"] != "similarity"]
    n_rigid, n_affine = sum(found(r["model_r"]) for r in trim), sum(found(r["affine_r"]) for r in trim)
    print("trim 50%%, rigid truths (mirror included): rigid -r finds the floor in %d, affine -r in %d of %d cases: %s"
          % (n_rigid, n_affine, len(trim), "met" if n_rigid >= n_affine else "MISSED"))
    ok = ok and n_rigid >= n_affine
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
