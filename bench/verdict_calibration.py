#!/usr/bin/env python3
"""verdict_calibration.py [--treepair EXE] [--pair-tools DIR] [--work DIR] [--jobs N] [--smoke]

Calibrates treepair's verdict on cases with a known answer and prints one
table: for each kind of case, how many right and wrong results were judged
good, aligned, ambiguous, doubtful and failed.

A result is right when its RMS error against the truth is at most 1.5 times
the jitter floor, wrong when it is more than 3 times the floor or when the two
trees are different neurons; in between either verdict is accepted. The
verdict must call no wrong result good or aligned, and at least 95 % of the
right ones good.

Cases (each run unrefined and with -r unless said otherwise):
  copies      a neuron moved by a random affine map (make_pair.py), jitter
              0.02-0.2 mean edge lengths, nothing, 20 % thinned or 40 %
              trimmed away, at 300 nodes to the whole neuron (up to 22,602)
  sparse      the same after arbornorm -s with a step that makes the
              bounding-box diagonal 15-60 steps long
  partial-fx  a trimmed copy as the template and the whole neuron moved onto it
  narrow      --model rigid or similarity on truths scaled by 0.6-1.25 or
              sheared, which they cannot fit (and on near-rigid truths)
  mirrored    a mirrored copy registered rigid or similarity without --mirror
  unrelated   two different neurons, dense (about 1,500 nodes) and sparse

Every case is built from the neurons of --data with its own seed, so that a
run repeats. Runs --jobs registrations at once, each on --threads threads.
--smoke runs a handful of cases (for CI) and only checks that no wrong result
is called good; it needs no pair tools (plain copies come from the builder of
refine_accuracy.py). Exit status: 0 when the targets hold, 1 otherwise.
Needs Python 3 and, for make_pair.py, numpy. Runs and cases already in --work
are reused (--fresh starts over).
"""
import argparse
import concurrent.futures
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import refine_accuracy  # noqa: E402
import swctools  # noqa: E402

# The verdicts, best first; a wrong result must get none of PLACED.
VERDICTS = ("good", "aligned", "ambiguous", "doubtful", "failed")
PLACED = ("good", "aligned")
DEFAULT_TREEPAIR = os.path.join(ROOT, "build", "treepair", "treepair")
DEFAULT_ARBORNORM = os.path.join(ROOT, "build", "arbornorm", "arbornorm")
DEFAULT_PAIR_TOOLS = HERE
DEFAULT_DATA = os.path.join(os.path.dirname(ROOT), "shared", "data", "swc")

NEURONS = [
    "neocortex_rat_c010398b.swc",
    "pyramidal_rat_ca1_a.swc",
    "pyramidal_rat_ca1_b.swc",
    "da1_pn_fly_a.swc",
    "flywire_fly_unsorted.swc",
    "entorhinal_ec3_a.swc",
    "entorhinal_ec3_b_large.swc",
]
RIGHT_RATIO = 1.5   # an RMS at most this times the floor is right
WRONG_RATIO = 3.0   # more than this is wrong
TARGET_RIGHT_GOOD = 0.95
LARGE_SAMPLE = 3000  # --max-points for trees of more than twice as many nodes


def bbox_diag(nodes):
    pts = [(float(f[2]), float(f[3]), float(f[4])) for f in nodes]
    return math.dist([min(p[k] for p in pts) for k in range(3)], [max(p[k] for p in pts) for k in range(3)])


def rms_error(truth_path, result_path):
    res = {int(f[0]): [float(v) for v in f[2:5]] for f in swctools.read_swc_fields(result_path)}
    d = [math.dist([float(v) for v in f[2:5]], res[int(f[0])])
         for f in swctools.read_swc_fields(truth_path) if int(f[0]) in res]
    return math.sqrt(sum(v * v for v in d) / len(d)) if d else float("nan")


class Bench:
    def __init__(self, a):
        self.a = a
        self.sources = {}

    def run(self, cmd, **kw):
        return subprocess.run(cmd, capture_output=True, check=True, **kw)

    def source(self, name, nodes):
        """The neuron thinned to about `nodes` nodes (0: whole), as a file."""
        key = (name, nodes)
        if key not in self.sources:
            path = os.path.join(self.a.work, "src_%s_%d.swc" % (os.path.splitext(name)[0], nodes))
            if not os.path.exists(path):
                tree = swctools.read_swc_fields(os.path.join(self.a.data, name))
                if nodes:
                    tree = swctools.thinned(tree, nodes)
                swctools.write_swc(path, tree, "# %s thinned to about %d nodes" % (name, nodes))
            self.sources[key] = path
        return self.sources[key]

    def sparse_source(self, name, spans):
        """The neuron resampled so that its bounding-box diagonal spans `spans` steps."""
        path = os.path.join(self.a.work, "sparse_%s_%d.swc" % (os.path.splitext(name)[0], spans))
        if not os.path.exists(path):
            diag = bbox_diag(swctools.read_swc_fields(os.path.join(self.a.data, name)))
            self.run([self.a.arbornorm, "-i", os.path.join(self.a.data, name), "-o", path,
                      "-s", "%.6g" % (diag / spans)])
        return path

    def make_pair(self, src, case, seed, extra):
        if not os.path.exists(os.path.join(case, "pair.json")):
            tool = os.path.join(self.a.pair_tools, "make_pair.py")
            if os.path.exists(tool):
                self.run([sys.executable, tool, src, case, "--seed", str(seed)] + extra)
            else:
                # Without the pair tools, plain moved copies from the project's own builder.
                opts = dict(zip(extra[::2], extra[1::2]))
                if set(opts) - {"--jitter", "--dropout", "--dropout-mode"} or opts.get("--dropout-mode", "thin") != "thin":
                    sys.exit("verdict_calibration: %s is needed for %s" % (tool, " ".join(extra)))
                floor = refine_accuracy.build_case(swctools.read_swc_fields(src), case, seed,
                                                   float(opts.get("--jitter", 0)), float(opts.get("--dropout", 0)))
                with open(os.path.join(case, "pair.json")) as fh:
                    pair = json.load(fh)
                pair["jitter_floor_rms"] = floor
                with open(os.path.join(case, "pair.json"), "w") as fh:
                    json.dump(pair, fh)
        with open(os.path.join(case, "pair.json")) as fh:
            return json.load(fh)


def swapped_truth(case, pair):
    """The whole tree (fixed.swc) at its true place in the frame of the partial
    copy: mapped by the pair's fixed-to-moving matrix (no jitter)."""
    m = pair["fixed_to_moving"]
    nodes = swctools.read_swc_fields(os.path.join(case, "fixed.swc"))
    out = []
    for f in nodes:
        x, y, z = (float(v) for v in f[2:5])
        g = list(f)
        for k in range(3):
            g[2 + k] = "%.6f" % (m[k][0] * x + m[k][1] * y + m[k][2] * z + m[k][3])
        out.append(g)
    path = os.path.join(case, "truth_swapped.swc")
    swctools.write_swc(path, out, "# fixed.swc in the moving frame")
    s = abs(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) ** (1.0 / 3)
    return path, pair["jitter_floor_rms"] * s


def build_cases(bench, smoke):
    """Each case: dict(kind, fixed, moving, truth or None, floor, args, name)."""
    rnd = random.Random(20240613)
    cases = []
    neurons = NEURONS[:2] if smoke else NEURONS
    sizes = [300] if smoke else [300, 1000, 3000, 0]
    jitters = [0.05] if smoke else [0.02, 0.05, 0.1, 0.2]
    drops = [(0.0, "thin")] if smoke else [(0.0, "thin"), (0.2, "thin"), (0.4, "trim")]
    seed = 100
    for name in neurons:
        for nodes in sizes:
            for jitter in jitters:
                for dropout, mode in drops:
                    seed += 1
                    if not smoke and rnd.random() < 0.5:
                        continue  # half of the grid keeps the bench within an hour
                    src = bench.source(name, nodes)
                    case = os.path.join(bench.a.work, "copy_%d" % seed)
                    pair = bench.make_pair(src, case, seed, ["--jitter", str(jitter), "--dropout", str(dropout),
                                                            "--dropout-mode", mode])
                    base = dict(fixed=os.path.join(case, "fixed.swc"), moving=os.path.join(case, "moving.swc"),
                                truth=os.path.join(case, "truth.swc"), floor=pair["jitter_floor_rms"])
                    # A whole large neuron is matched on a sample, as a user would.
                    args = ["--max-points", str(LARGE_SAMPLE)] if pair["n_fixed"] > LARGE_SAMPLE * 2 else []
                    cases.append(dict(base, kind="copies", name="copy_%d" % seed, args=args))
                    if mode == "trim" and not smoke:
                        truth, floor = swapped_truth(case, pair)
                        cases.append(dict(kind="partial-fx", name="swap_%d" % seed, fixed=base["moving"],
                                          moving=base["fixed"], truth=truth, floor=floor, args=args))
    # Sparse: resampled so that the diagonal spans 15-60 steps.
    for name in neurons:
        for spans in ([20] if smoke else [15, 25, 40, 60]):
            seed += 1
            src = bench.sparse_source(name, spans)
            case = os.path.join(bench.a.work, "sparse_%d" % seed)
            pair = bench.make_pair(src, case, seed, ["--jitter", str(rnd.choice([0.02, 0.05, 0.1]))])
            cases.append(dict(kind="sparse", name="sparse_%d" % seed, fixed=os.path.join(case, "fixed.swc"),
                              moving=os.path.join(case, "moving.swc"), truth=os.path.join(case, "truth.swc"),
                              floor=pair["jitter_floor_rms"], args=[]))
    # Narrow models on truths they cannot fit, and mirrored copies.
    if not smoke:
        for name in neurons:
            for extra, model in [(["--scale", "0.6", "--aniso", "1.0", "--shear", "0"], "rigid"),
                                 (["--scale", "0.8", "--aniso", "1.0", "--shear", "0"], "rigid"),
                                 (["--scale", "1.25", "--aniso", "1.0", "--shear", "0"], "rigid"),
                                 (["--aniso", "1.3", "--shear", "0.2"], "rigid"),
                                 (["--aniso", "1.3", "--shear", "0.2"], "similarity"),
                                 (["--aniso", "1.0", "--shear", "0"], "rigid"),
                                 (["--scale", "0.7", "--aniso", "1.0", "--shear", "0"], "similarity"),
                                 (["--mirror", "--aniso", "1.0", "--shear", "0"], "rigid"),
                                 (["--mirror", "--aniso", "1.0", "--shear", "0"], "similarity")]:
                seed += 1
                src = bench.source(name, 1500)
                case = os.path.join(bench.a.work, "narrow_%d" % seed)
                pair = bench.make_pair(src, case, seed, ["--jitter", "0.05"] + extra)
                kind = "mirrored" if "--mirror" in extra else "narrow"
                cases.append(dict(kind=kind, name="%s_%d_%s" % (kind, seed, model),
                                  fixed=os.path.join(case, "fixed.swc"), moving=os.path.join(case, "moving.swc"),
                                  truth=os.path.join(case, "truth.swc"), floor=pair["jitter_floor_rms"],
                                  args=["--model", model]))
    # Unrelated pairs, dense and sparse.
    pool = neurons
    for i, a_name in enumerate(pool):
        for j, b_name in enumerate(pool):
            if i == j:
                continue
            cases.append(dict(kind="unrelated", name="unrel_%d_%d" % (i, j), fixed=bench.source(a_name, 1500),
                              moving=bench.source(b_name, 1500), truth=None, floor=None, args=[]))
            spans = rnd.choice([15, 25, 40, 60])
            cases.append(dict(kind="unrelated-sparse", name="unrel_sparse_%d_%d_%d" % (i, j, spans),
                              fixed=bench.sparse_source(a_name, spans), moving=bench.sparse_source(b_name, spans),
                              truth=None, floor=None, args=[]))
    return cases


def register(a, case, refine):
    tag = case["name"] + ("_r" if refine else "_u")
    out = os.path.join(a.work, "runs", tag + ".swc")
    report = os.path.join(a.work, "runs", tag + ".json")
    if not os.path.exists(report):
        cmd = [a.treepair, "-t", case["fixed"], "-s", case["moving"], "-o", out, "--report", report, "--quiet"]
        cmd += case["args"] + (["-r"] if refine else [])
        env = dict(os.environ, TREEPAIR_SEED="1", MORPH_THREADS=str(a.threads))
        subprocess.run(cmd, capture_output=True, env=env, check=False)
    try:
        with open(report) as fh:
            rep = json.load(fh)
    except (OSError, ValueError):
        return None
    row = dict(case=case, refine=refine, verdict=rep["score"]["verdict"], reason=rep["score"].get("reason"))
    if case["truth"] is None:
        row["truth"] = "wrong"
        row["ratio"] = float("inf")
    elif not os.path.exists(out):
        row["truth"] = "wrong"
        row["ratio"] = float("inf")
    else:
        ratio = rms_error(case["truth"], out) / case["floor"]
        row["ratio"] = ratio
        row["truth"] = "right" if ratio <= RIGHT_RATIO else ("wrong" if ratio > WRONG_RATIO else "between")
    sec = rep.get("seconds") or {}
    row["seconds"] = sec.get("total", 0)
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", default=DEFAULT_TREEPAIR)
    ap.add_argument("--arbornorm", default=DEFAULT_ARBORNORM)
    ap.add_argument("--pair-tools", default=DEFAULT_PAIR_TOOLS, help="folder of make_pair.py")
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of the neurons")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "verdict_calibration"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--rows", help="write every run's row here (JSON lines)")
    ap.add_argument("--fresh", action="store_true", help="remove the work folder first (no earlier run is reused)")
    a = ap.parse_args()
    if a.fresh and os.path.isdir(a.work):
        shutil.rmtree(a.work)
    os.makedirs(os.path.join(a.work, "runs"), exist_ok=True)
    bench = Bench(a)
    cases = build_cases(bench, a.smoke)
    jobs = [(c, r) for c in cases for r in (False, True)]
    rows = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for row in pool.map(lambda job: register(a, *job), jobs):
            if row is not None:
                rows.append(row)
    if a.rows:
        with open(a.rows, "w") as fh:
            for r in rows:
                fh.write(json.dumps(dict(name=r["case"]["name"], kind=r["case"]["kind"], refine=r["refine"],
                                         verdict=r["verdict"], truth=r["truth"], ratio=r["ratio"],
                                         reason=r["reason"], seconds=r["seconds"])) + "\n")

    order = " / ".join(VERDICTS)
    print("| cases | run | right: %s | wrong: %s | between |" % (order, order))
    print("|---|---|---|---|---|")
    kinds = []
    for r in rows:
        if r["case"]["kind"] not in kinds:
            kinds.append(r["case"]["kind"])
    totals = {}
    for kind in kinds + ["all"]:
        for refine in (False, True):
            sel = [r for r in rows if (kind == "all" or r["case"]["kind"] == kind) and r["refine"] == refine]
            cnt = {}
            for r in sel:
                cnt[(r["truth"], r["verdict"])] = cnt.get((r["truth"], r["verdict"]), 0) + 1
            between = sum(v for (t, _), v in cnt.items() if t == "between")
            cells = [" / ".join("%d" % cnt.get((t, v), 0) for v in VERDICTS)
                     for t in ("right", "wrong")]
            print("| %s | %s | %s | %s | %d |" % (kind, "-r" if refine else "unrefined", cells[0], cells[1], between))
            if kind == "all":
                totals[refine] = cnt
    ok = True
    for refine, cnt in totals.items():
        right = sum(v for (t, _), v in cnt.items() if t == "right")
        right_good = cnt.get(("right", "good"), 0)
        wrong_good = sum(cnt.get(("wrong", v), 0) for v in PLACED)
        wrong = sum(v for (t, _), v in cnt.items() if t == "wrong")
        share = right_good / right if right else 1.0
        print("%s: %d wrong (%d called good or aligned), %d right (%.1f %% good)" %
              ("-r" if refine else "unrefined", wrong, wrong_good, right, 100 * share))
        ok = ok and wrong_good == 0 and (a.smoke or share >= TARGET_RIGHT_GOOD)
    for r in rows:
        if r["truth"] == "wrong" and r["verdict"] in PLACED:
            print("WRONG CALLED %s: %s %s ratio %.3g" % (r["verdict"].upper(), r["case"]["name"], "-r" if r["refine"] else "",
                                                        r["ratio"]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
