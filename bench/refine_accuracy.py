#!/usr/bin/env python3
"""refine_accuracy.py --treepair EXE [options]

Accuracy and run time of `treepair` with and without -r on moved copies of
real neurons with known truth.

For each neuron (thinned to about --nodes nodes), each dropout share and each
seed the script builds one case:
  fixed.swc   the thinned neuron
  moving.swc  every node mapped by a random affine x' = L (x + e) + t, with
              L = R diag(s) (I + upper shear), R a rotation of any angle,
              s log-uniform in [1/1.15, 1.15], shear terms in [-0.1, 0.1],
              t within one bounding-box diagonal per axis, e Gaussian with
              sigma = --jitter times the mean edge length per axis; then a
              share of the non-root nodes dropped (deeper nodes first, by
              weight), each kept node hung on its nearest kept ancestor
  truth.swc   the moving nodes at their true positions in the fixed frame
The jitter floor is the RMS of e over the kept nodes: the error that an exact
recovery of the map would still score.

Then it runs `treepair` (TREEPAIR_SEED=1) without and with -r, scores both
outputs against truth.swc by node number (RMS and median distance), and
prints a table and a summary against the targets: median over the cases of
RMS(-r) / floor <= 1.2, no case worse with -r, and (with --timing-nodes) the
run time added by -r at that size <= 10 %.

--make-pair and --score take the paths of external case-builder and scorer
scripts with the same interface (SRC OUTDIR --seed S --jitter J --dropout P;
TRUTH RESULT --json) to use instead of the built-in ones.
Standard library only.
"""
import argparse
import concurrent.futures
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
# Text fields kept: a thinned source is written back as it was read.
from swctools import read_swc_fields as read_swc, relinked, thinned, write_swc  # noqa: E402

DEFAULT_NEURONS = [
    "neocortex_rat_c010398b.swc",
    "pyramidal_rat_ca1_a.swc",
    "pyramidal_rat_ca1_b.swc",
    "flywire_fly_unsorted.swc",
    "entorhinal_ec3_a.swc",
    "entorhinal_ec3_b_large.swc",
]
ANISO = 1.15          # largest scale factor (and 1/ANISO the smallest)
SHEAR = 0.1           # largest shear term
TARGET_RATIO = 1.2    # median RMS(-r) / floor at most
TARGET_OVERHEAD = 0.10  # share of run time -r may add


# ----------------------------------------------------------------- SWC text

def xyz(f):
    return (float(f[2]), float(f[3]), float(f[4]))


def with_xyz(f, p):
    g = list(f)
    g[2:5] = ["%.3f" % v for v in p]
    return g


def diagonal(points):
    lo = [min(p[k] for p in points) for k in range(3)]
    hi = [max(p[k] for p in points) for k in range(3)]
    return math.sqrt(sum((hi[k] - lo[k]) ** 2 for k in range(3)))


# ------------------------------------------------------------- case builder

def rotation(rng):
    q = [rng.gauss(0, 1) for _ in range(4)]
    n = math.sqrt(sum(v * v for v in q))
    w, x, y, z = (v / n for v in q)
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def build_case(src_nodes, outdir, seed, jitter, dropout):
    """Writes fixed/moving/truth.swc and pair.json; returns the floor."""
    rng = random.Random(seed)
    n = len(src_nodes)
    at = {int(f[0]): i for i, f in enumerate(src_nodes)}
    parent = [at.get(int(f[6]), -1) for f in src_nodes]
    P = [xyz(f) for f in src_nodes]

    depth = [-1] * n
    for i in range(n):
        chain, j = [], i
        while j != -1 and depth[j] < 0 and len(chain) <= n:
            chain.append(j)
            j = parent[j]
        d = depth[j] if j != -1 else -1
        for k in reversed(chain):
            d += 1
            depth[k] = d
    edges = [math.dist(P[i], P[parent[i]]) for i in range(n) if parent[i] >= 0]
    mean_edge = sum(edges) / len(edges) if edges else 1.0
    diag = diagonal(P)

    R = rotation(rng)
    s = [math.exp(rng.uniform(-math.log(ANISO), math.log(ANISO))) for _ in range(3)]
    H = [[1, rng.uniform(-SHEAR, SHEAR), rng.uniform(-SHEAR, SHEAR)],
         [0, 1, rng.uniform(-SHEAR, SHEAR)],
         [0, 0, 1]]
    L = matmul(matmul(R, [[s[0], 0, 0], [0, s[1], 0], [0, 0, s[2]]]), H)
    t = [rng.uniform(-1, 1) * diag for _ in range(3)]
    E = [[rng.gauss(0, jitter * mean_edge) for _ in range(3)] for _ in range(n)]
    Q = []
    for i in range(n):
        p = [P[i][k] + E[i][k] for k in range(3)]
        Q.append([sum(L[r][k] * p[k] for k in range(3)) + t[r] for r in range(3)])

    # Weighted draw without replacement: deeper nodes are dropped first.
    candidates = [i for i in range(n) if parent[i] >= 0]
    k = min(int(round(dropout * n)), len(candidates))
    keys = sorted(candidates, key=lambda i: -rng.random() ** (1.0 / max(depth[i], 1)))
    keep = [True] * n
    for i in keys[:k]:
        keep[i] = False

    moving = relinked([with_xyz(f, Q[i]) for i, f in enumerate(src_nodes)], keep)
    truth = relinked(src_nodes, keep)
    kept = [i for i in range(n) if keep[i]]
    floor = math.sqrt(sum(sum(v * v for v in E[i]) for i in kept) / len(kept))

    os.makedirs(outdir, exist_ok=True)
    tag = "seed=%d dropout=%g jitter=%g" % (seed, dropout, jitter)
    write_swc(os.path.join(outdir, "fixed.swc"), src_nodes, "fixed " + tag)
    write_swc(os.path.join(outdir, "moving.swc"), moving, "moving " + tag)
    write_swc(os.path.join(outdir, "truth.swc"), truth, "truth " + tag)
    with open(os.path.join(outdir, "pair.json"), "w") as fh:
        json.dump({"jitter_floor_rms": floor, "bbox_diag": diag, "n_fixed": n, "n_moving": len(kept)}, fh)
    return floor


def score(truth_path, result_path):
    """RMS and median distance of the result's nodes to the truth, by number."""
    res = {}
    for f in read_swc(result_path):
        res.setdefault(int(f[0]), xyz(f))
    d = [math.dist(xyz(f), res[int(f[0])]) for f in read_swc(truth_path) if int(f[0]) in res]
    if not d:
        return float("nan"), float("nan")
    return math.sqrt(sum(v * v for v in d) / len(d)), statistics.median(d)


# ----------------------------------------------------------------- running

def run_treepair(exe, case, refine):
    out = os.path.join(case, "out_r.swc" if refine else "out.swc")
    args = [exe] + (["-r"] if refine else []) + ["-t", os.path.join(case, "fixed.swc"),
                                                  "-s", os.path.join(case, "moving.swc"), "-o", out]
    env = dict(os.environ, TREEPAIR_SEED="1")
    start = time.monotonic()
    with open(out + ".log", "w") as log:
        subprocess.run(args, stdout=log, stderr=subprocess.STDOUT, env=env, check=False)
    return out, time.monotonic() - start


def external_score(a, truth, result):
    p = subprocess.run([a.python, a.score, truth, result, "--json"], capture_output=True, text=True, check=False)
    if p.returncode != 0:
        return float("nan"), float("nan")
    r = json.loads(p.stdout)
    return r["rms"], r["median"]


def one_case(a, name, src, dropout, seed):
    case = os.path.join(a.work, "%s_d%02d_s%d" % (os.path.splitext(name)[0], int(round(dropout * 100)), seed))
    if a.make_pair:
        subprocess.run([a.python, a.make_pair, src, case, "--seed", str(seed), "--jitter", str(a.jitter),
                        "--dropout", str(dropout)], capture_output=True, check=True)
        with open(os.path.join(case, "pair.json")) as fh:
            floor = json.load(fh)["jitter_floor_rms"]
    else:
        floor = build_case(read_swc(src), case, seed, a.jitter, dropout)
    truth = os.path.join(case, "truth.swc")
    row = {"neuron": name, "dropout": dropout, "seed": seed, "floor": floor,
           "n": len(read_swc(os.path.join(case, "moving.swc")))}
    for refine in (False, True):
        out, secs = run_treepair(a.treepair, case, refine)
        rms, med = external_score(a, truth, out) if a.score else score(truth, out)
        key = "r" if refine else "p"
        row.update({key + "_rms": rms, key + "_med": med, key + "_secs": secs})
    return row


def accuracy_table(a):
    """Builds, runs and scores every case; prints the table; True when the targets are met."""
    srcs = []
    for name in a.neurons.split(","):
        src = os.path.join(a.work, "src_" + name)
        write_swc(src, thinned(read_swc(os.path.join(a.data, name)), a.nodes), "thinned " + name)
        srcs.append((name, src))
    dropouts = [float(v) for v in a.dropouts.split(",")]
    seeds = [int(v) for v in a.seeds.split(",")]

    jobs = [(name, src, d, s) for name, src in srcs for d in dropouts for s in seeds]
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        rows = list(pool.map(lambda j: one_case(a, *j), jobs))

    print("| neuron | nodes (moving) | dropout | seed | floor | RMS | RMS -r | RMS/floor | RMS -r/floor "
          "| median -r/floor | s | s -r |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print("| %s | %d | %.1f | %d | %.4g | %.4g | %.4g | %.2f | %.3f | %.3f | %.1f | %.1f |" % (
            r["neuron"], r["n"], r["dropout"], r["seed"], r["floor"], r["p_rms"], r["r_rms"],
            r["p_rms"] / r["floor"], r["r_rms"] / r["floor"], r["r_med"] / r["floor"], r["p_secs"], r["r_secs"]))
    ratios = [r["r_rms"] / r["floor"] for r in rows]
    plain = [r["p_rms"] / r["floor"] for r in rows]
    worse = [r for r in rows if not (r["r_rms"] <= r["p_rms"])]
    med = statistics.median(ratios)
    print()
    print("cases: %d; median RMS/floor without -r %.2f, with -r %.3f (target <= %.1f: %s); worst with -r %.3f"
          % (len(rows), statistics.median(plain), med, TARGET_RATIO, "met" if med <= TARGET_RATIO else "MISSED",
             max(ratios)))
    print("cases worse with -r: %d%s" % (len(worse), "".join(
        "\n  %s dropout %.1f seed %d" % (r["neuron"], r["dropout"], r["seed"]) for r in worse)))
    return med <= TARGET_RATIO and not worse


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", required=True, help="the treepair program")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--data", default=os.path.join(here, "..", "tests", "data", "real"))
    ap.add_argument("--neurons", default=",".join(DEFAULT_NEURONS))
    ap.add_argument("--nodes", type=int, default=1500, help="thin each neuron to about this many nodes")
    ap.add_argument("--jitter", type=float, default=0.05)
    ap.add_argument("--dropouts", default="0,0.1,0.3")
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "refine_accuracy_cases"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timing-nodes", type=int, default=0, help="also time one case of this size, run alone")
    ap.add_argument("--timing-neuron", default="pyramidal_rat_ca1_b.swc")
    ap.add_argument("--timing-repeats", type=int, default=2, help="the fastest of this many runs counts")
    ap.add_argument("--timing-only", action="store_true", help="skip the accuracy table")
    ap.add_argument("--make-pair", help="external case builder to use instead")
    ap.add_argument("--score", help="external scorer to use instead")
    ap.add_argument("--python", default=sys.executable, help="interpreter for the external scripts")
    a = ap.parse_args()
    a.treepair = os.path.abspath(a.treepair)
    os.makedirs(a.work, exist_ok=True)

    ok = True
    if not a.timing_only:
        ok = accuracy_table(a)
    if a.timing_nodes > 0:
        name = a.timing_neuron
        src = os.path.join(a.work, "timing_src.swc")
        write_swc(src, thinned(read_swc(os.path.join(a.data, name)), a.timing_nodes), "thinned " + name)
        case = os.path.join(a.work, "timing")
        build_case(read_swc(src), case, 1, a.jitter, 0.0)
        # Interleaved, so that a change of the machine's load hits both alike.
        t_plain = t_refine = float("inf")
        for _ in range(a.timing_repeats):
            t_plain = min(t_plain, run_treepair(a.treepair, case, False)[1])
            t_refine = min(t_refine, run_treepair(a.treepair, case, True)[1])
        overhead = (t_refine - t_plain) / t_plain
        print("timing (%s, %d nodes, dropout 0, fastest of %d): %.2f s without -r, %.2f s with -r: "
              "%+.2f s, %+.1f %% (target <= %d %%: %s)"
              % (name, len(read_swc(src)), a.timing_repeats, t_plain, t_refine, t_refine - t_plain,
                 100 * overhead, int(100 * TARGET_OVERHEAD), "met" if overhead <= TARGET_OVERHEAD else "MISSED"))
        ok = ok and overhead <= TARGET_OVERHEAD
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
