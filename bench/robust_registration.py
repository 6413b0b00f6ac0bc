#!/usr/bin/env python3
"""robust_registration.py --treepair EXE [options]

How often `treepair -r` reaches the jitter floor on small, sparse and partial
trees, from any rotation, with each model on its own truth.

Every case is a moved copy of a real neuron made by make_pair.py (next to this
script): the neuron is sampled evenly in file order to one of the node counts
(densified first where it has fewer nodes), then moved by a random map of its
truth's kind, jittered and thinned or trimmed:

  truth        make_pair options              treepair options
  affine       (its defaults)                 (none)
  similarity   --aniso 1 --shear 0 --scale 1.3   --model similarity
  rigid        --aniso 1 --shear 0            --model rigid
  mirror       --aniso 1 --shear 0 --mirror   --model rigid --mirror

A cell is one node count and one dropout (none, thinned 25 or 50 %, trimmed
20, 40 or 60 %); its cases cycle through the neurons, the truths and the
jitters 0.02, 0.05, 0.1 and 0.2 (times the mean edge length). A case succeeds
when the RMS distance of the moved tree to its truth is at most 1.1 times the
jitter floor. Runs are `treepair -r` with TREEPAIR_SEED=1.

Printed: the success rate of every cell, as a table of node counts by
dropout, and the checks: at least 98 % in every cell from 100 nodes up to
40 % trimming, 100 % without dropout at every size, and every truth reaching
the floor without dropout. --svg draws the success rate against the dropout,
one line per node count. --json keeps every case's figures and time; with
--before (an earlier --json) the two tables are shown side by side, and the
run times of the shared cases at 1,500 and 10,000 nodes compared (median and
largest ratio), the timing cases included.

--timing adds cases that only count for time: at 1,500 and 10,000 nodes, two
unrelated neurons, and affine truths registered with too narrow a model
(--model rigid). --taskset pins each run to the given cores (for example
0,1), the figures being on 2 cores. --smoke runs a few small cases only (the
CI's check that the bench still runs); --sizes and --per-cell shrink it;
--first-seed draws other cases of the same cells; --shuffle writes the moving
tree's node lines in a random order; --tree-maker PATH (a make_tree.py taking
N SEED OUT) takes eight random neuron-like trees as the sources instead.
--rows prints and draws earlier --json files instead of running (runs made
in parts, by node count, shown as one).
Needs numpy for make_pair.py; standard library otherwise.
"""
import argparse
import concurrent.futures
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from swctools import densified, evenly_spaced, read_swc, read_swc_fields, write_swc  # noqa: E402

SIZES = [10, 30, 100, 300, 1500, 10000]
DROPOUTS = [("none", 0.0, "thin"), ("thin 25%", 0.25, "thin"), ("thin 50%", 0.5, "thin"),
            ("trim 20%", 0.2, "trim"), ("trim 40%", 0.4, "trim"), ("trim 60%", 0.6, "trim")]
RIGID = ["--aniso", "1", "--shear", "0"]
TRUTHS = {
    "affine": ([], []),
    "similarity": (RIGID + ["--scale", "1.3"], ["--model", "similarity"]),
    "rigid": (RIGID, ["--model", "rigid"]),
    "mirror": (RIGID + ["--mirror"], ["--model", "rigid", "--mirror"]),
}
JITTERS = [0.02, 0.05, 0.1, 0.2]
NEURONS = [
    "neocortex_rat_c010398b.swc",
    "pyramidal_rat_ca1_a.swc",
    "flywire_fly_unsorted.swc",
    "entorhinal_ec3_a.swc",
    "pyramidal_rat_ca1_b.swc",
    "da1_pn_fly_a.swc",
    "entorhinal_ec3_b_large.swc",
    "da1_pn_fly_b.swc",
]
SUCCESS_FACTOR = 1.1     # success: RMS at most this times the floor
TARGET_CELL = 0.98       # every cell from TARGET_MIN_NODES up to TARGET_MAX_TRIM
TARGET_MIN_NODES = 100
TARGET_MAX_TRIM = 0.4
SMALL_CELL_CASES = 8     # cases per cell up to 1,500 nodes
LARGE_CELL_CASES = 4     # at 10,000 nodes, whose runs take a minute
TIMING_SIZES = [1500, 10000]


def random_tree(a, name, n):
    """A random neuron-like tree of exactly n nodes by --tree-maker, written once and reused."""
    path = os.path.join(a.work, "src", "%s_%d.swc" % (name, n))
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = "%s.%d.tmp" % (path, threading.get_ident())
        seed = int(name.rsplit("_", 1)[1])
        subprocess.run([a.python, a.tree_maker, str(n), str(seed), tmp], capture_output=True, check=True)
        os.replace(tmp, path)
    return path


def source_tree(work, neuron_path, n):
    """The neuron sampled to n nodes, written once and reused."""
    name = os.path.splitext(os.path.basename(neuron_path))[0]
    path = os.path.join(work, "src", "%s_%d.swc" % (name, n))
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        nodes = read_swc_fields(neuron_path)
        if len(nodes) < n:
            nodes = densified(nodes, 2 * n)
        # Cases on other threads may write the same source at once.
        tmp = "%s.%d.tmp" % (path, threading.get_ident())
        write_swc(tmp, evenly_spaced(nodes, n), "%s sampled to %d nodes" % (name, n))
        os.replace(tmp, path)
    return path


def case_list(a):
    cases = []
    truths = list(TRUTHS)
    for size in a.sizes:
        per_cell = a.per_cell or (LARGE_CELL_CASES if size >= 10000 else SMALL_CELL_CASES)
        for d, (label, share, mode) in enumerate(DROPOUTS):
            for k in range(per_cell):
                # Offsets by cell so that every neuron, truth and jitter meets every cell.
                cases.append({"size": size, "dropout": label, "share": share, "mode": mode,
                              "truth": truths[(k + d) % len(truths)], "jitter": JITTERS[(k // 2 + d) % len(JITTERS)],
                              "neuron": a.neurons[(k + d + size + a.first_seed) % len(a.neurons)], "seed": a.first_seed + 37 * k + d,
                              "kind": "success"})
    if a.timing:
        for size in TIMING_SIZES:
            for k in range(2):
                cases.append({"size": size, "dropout": "none", "share": 0.0, "mode": "thin", "truth": "affine",
                              "jitter": 0.05, "neuron": a.neurons[k], "other": a.neurons[k + 2], "seed": 2000 + k,
                              "kind": "unrelated"})
                cases.append({"size": size, "dropout": "none", "share": 0.0, "mode": "thin", "truth": "affine",
                              "jitter": 0.05, "neuron": a.neurons[k + 1], "seed": 3000 + k, "kind": "narrow",
                              "aniso": "1.4"})
    for c in cases:
        c["id"] = "%s_n%d_%s_%s_j%g_s%d" % (c["kind"], c["size"], c["dropout"].replace(" ", "").replace("%", ""),
                                            c["truth"], c["jitter"], c["seed"])
    return cases


def rms_to_truth(truth, result):
    """RMS distance of the result's nodes to their truth, by node number."""
    at = {}
    for f in read_swc(result):
        at.setdefault(f[0], f[2:5])
    d2 = [sum((f[2 + k] - at[f[0]][k]) ** 2 for k in range(3)) for f in read_swc(truth) if f[0] in at]
    return math.sqrt(sum(d2) / len(d2)) if d2 else float("nan")


def run_case(a, c):
    case = os.path.join(a.work, "cases", c["id"])
    if a.tree_maker:
        src = random_tree(a, c["neuron"], c["size"])
    else:
        src = source_tree(a.work, os.path.join(a.data, c["neuron"]), c["size"])
    make = [a.python, os.path.join(HERE, "make_pair.py"), src, case, "--seed", str(c["seed"]), "--jitter",
            str(c["jitter"]), "--dropout", str(c["share"]), "--dropout-mode", c["mode"]] + TRUTHS[c["truth"]][0]
    if a.shuffle:
        make.append("--shuffle")
    if "aniso" in c:
        make += ["--aniso", c["aniso"]]
    if not os.path.exists(os.path.join(case, "pair.json")):
        subprocess.run(make, capture_output=True, check=True)
    with open(os.path.join(case, "pair.json")) as fh:
        floor = json.load(fh)["jitter_floor_rms"]
    fixed = os.path.join(case, "fixed.swc")
    if c["kind"] == "unrelated":
        fixed = source_tree(a.work, os.path.join(a.data, c["other"]), c["size"])
    options = ["--model", "rigid"] if c["kind"] == "narrow" else TRUTHS[c["truth"]][1]
    out = os.path.join(case, "out_%s.swc" % a.tag)
    report = os.path.join(case, "report_%s.json" % a.tag)
    args = [a.treepair, "-r", "--quiet"] + options + ["-t", fixed, "-s", os.path.join(case, "moving.swc"), "-o",
                                                      out, "--report", report]
    if a.taskset:
        args = ["taskset", "-c", a.taskset] + args
    for stale in (out, report):
        if os.path.exists(stale):
            os.remove(stale)
    start = time.monotonic()
    p = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, TREEPAIR_SEED="1"), check=False)
    seconds = time.monotonic() - start
    rms = rms_to_truth(os.path.join(case, "truth.swc"), out) if p.returncode == 0 else float("nan")
    row = dict(c, floor=floor, rms=rms, ratio=rms / floor if floor > 0 else float("nan"), seconds=seconds,
               status=p.returncode)
    try:
        with open(report) as fh:
            row["search"] = json.load(fh).get("search")
    except (OSError, ValueError):
        row["search"] = None
    return row


def succeeded(r):
    return r["ratio"] <= SUCCESS_FACTOR


def cell_rates(rows):
    cells = {}
    for r in rows:
        if r["kind"] == "success":
            cells.setdefault((r["size"], r["dropout"]), []).append(succeeded(r))
    return {k: (sum(v), len(v)) for k, v in cells.items()}


def print_table(title, rates, sizes):
    print(title)
    print()
    print("| nodes | " + " | ".join(label for label, _, _ in DROPOUTS) + " |")
    print("|---:|" + "---:|" * len(DROPOUTS))
    for size in sizes:
        cells = []
        for label, _, _ in DROPOUTS:
            ok, n = rates.get((size, label), (0, 0))
            cells.append("%d %% (%d/%d)" % (round(100.0 * ok / n), ok, n) if n else "-")
        print("| %d | %s |" % (size, " | ".join(cells)))
    print()


def check_targets(rows, rates, sizes):
    ok = True
    for size in sizes:
        for label, share, mode in DROPOUTS:
            good, n = rates.get((size, label), (0, 0))
            if not n:
                continue
            needed = None
            if share == 0:
                needed = 1.0
            elif size >= TARGET_MIN_NODES and (mode == "thin" or share <= TARGET_MAX_TRIM):
                needed = TARGET_CELL
            if needed is not None and good < needed * n:
                print("MISSED: %d nodes, %s: %d of %d (target %d %%)" % (size, label, good, n, round(100 * needed)))
                ok = False
    for t in TRUTHS:
        sel = [r for r in rows if r["kind"] == "success" and r["truth"] == t and r["share"] == 0]
        if sel and not all(succeeded(r) for r in sel):
            print("MISSED: %s truth without dropout: %d of %d" % (t, sum(succeeded(r) for r in sel), len(sel)))
            ok = False
    print("targets: %s" % ("met" if ok else "MISSED"))
    return ok


def print_times(rows, before):
    then = {r["id"]: r for r in before}
    print("run time against --before (same cases), by node count")
    print()
    print("| nodes | cases | median ratio | largest ratio | median s before | median s now |")
    print("|---:|---:|---:|---:|---:|---:|")
    for size in TIMING_SIZES:
        pairs = [(then[r["id"]]["seconds"], r["seconds"]) for r in rows if r["size"] == size and r["id"] in then]
        if not pairs:
            continue
        ratios = [now / old for old, now in pairs if old > 0]
        print("| %d | %d | %.2f | %.2f | %.2f | %.2f |" % (size, len(pairs), statistics.median(ratios), max(ratios),
                                                           statistics.median(p[0] for p in pairs),
                                                           statistics.median(p[1] for p in pairs)))
    print()


def line_width(i):
    """The i-th size's line width: 2, then 1.5 wider for each larger size."""
    return 2 + 1.5 * i


def draw_svg(path, rates, sizes, title):
    """Success rate against dropout: thinning on the left, trimming on the right."""
    width, height, margin, gap = 760, 340, 56, 40
    panel = (width - 2 * margin - gap) / 2.0
    colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b"]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
           'font-size="12">' % (width, height + 60),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="20" font-size="14">%s</text>' % (margin, title)]
    top, bottom = 36, height - 30

    def y_of(rate):
        return bottom - rate * (bottom - top)

    for p, (mode, name, max_share) in enumerate((("thin", "thinned", 0.5), ("trim", "trimmed", 0.6))):
        x0 = margin + p * (panel + gap)

        def x_of(share):
            return x0 + share / max_share * panel

        out.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" fill="none" stroke="#888"/>'
                   % (x0, top, panel, bottom - top))
        for k in range(6):
            rate = k / 5.0
            out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#ddd"/>'
                       % (x0, y_of(rate), x0 + panel, y_of(rate)))
            if p == 0:
                out.append('<text x="%.1f" y="%.1f" text-anchor="end">%d %%</text>'
                           % (x0 - 6, y_of(rate) + 4, round(rate * 100)))
        shares = sorted({s for _, s, m in DROPOUTS if m == mode or s == 0})
        for s in shares:
            out.append('<text x="%.1f" y="%d" text-anchor="middle">%d %%</text>' % (x_of(s), bottom + 16, s * 100))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">share of the moving tree %s</text>'
                   % (x0 + panel / 2, bottom + 34, name))
        # Larger trees first and wider, so that lines on one another (at
        # 100 %) still show each size as a stripe.
        for i, size in reversed(list(enumerate(sizes))):
            pts = []
            for label, s, m in DROPOUTS:
                if (m == mode or s == 0) and (size, label) in rates:
                    good, n = rates[(size, label)]
                    pts.append((x_of(s), y_of(good / float(n))))
            if pts:
                colour = colours[i % len(colours)]
                out.append('<polyline fill="none" stroke="%s" stroke-width="%.1f" points="%s"/>'
                           % (colour, line_width(i), " ".join("%.1f,%.1f" % q for q in pts)))
                for q in pts:
                    out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (q[0], q[1], colour))
    for i, size in enumerate(sizes):
        x = margin + i * 110
        colour = colours[i % len(colours)]
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="%.1f"/>'
                   % (x, height + 40, x + 24, height + 40, colour, line_width(i)))
        out.append('<text x="%d" y="%d">%d nodes</text>' % (x + 30, height + 44, size))
    out.append("</svg>")
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", required=True)
    ap.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data", "swc"),
                    help="folder of the neurons (default: ../shared/data/swc beside the checkout)")
    ap.add_argument("--neurons", default=",".join(NEURONS))
    ap.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    ap.add_argument("--per-cell", type=int, default=0, help="cases per cell (default 8, 4 at 10,000 nodes)")
    ap.add_argument("--shuffle", action="store_true", help="the moving tree's node lines in a random order")
    ap.add_argument("--tree-maker", help="a make_tree.py (N SEED OUT): random neuron-like trees instead of the neurons")
    ap.add_argument("--first-seed", type=int, default=1000,
                    help="the first case's make_pair seed (another gives cases the defaults never tried)")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "robust_registration_cases"))
    ap.add_argument("--tag", default="run", help="names this run's outputs inside the case folders")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--taskset", help="cores for every run, e.g. 0,1")
    ap.add_argument("--timing", action="store_true", help="add the unrelated and too-narrow timing cases")
    ap.add_argument("--json", help="write every case's figures here")
    ap.add_argument("--before", help="an earlier --json to compare with")
    ap.add_argument("--svg", help="draw the success rates here")
    ap.add_argument("--smoke", action="store_true", help="a few small cases, for CI")
    ap.add_argument("--rows", help="no runs: the tables and picture of earlier --json files (comma-separated)")
    ap.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable)
    a = ap.parse_args()
    a.treepair = os.path.abspath(a.treepair)
    a.neurons = a.neurons.split(",")
    if a.tree_maker:
        if not os.path.isfile(a.tree_maker):
            ap.error("--tree-maker: no such file: %s" % a.tree_maker)
        a.neurons = ["random_%d" % k for k in range(1, 9)]
    a.sizes = [int(s) for s in a.sizes.split(",")]
    if not os.path.isdir(a.data):
        a.data = os.path.join(HERE, "..", "tests", "data", "real")
    if a.smoke:
        a.sizes, a.per_cell = [30], 1
        a.neurons = [n for n in a.neurons if os.path.exists(os.path.join(a.data, n))][:2]
    os.makedirs(a.work, exist_ok=True)

    if a.rows:
        rows = []
        for name in a.rows.split(","):
            with open(name) as fh:
                rows += [r for r in json.load(fh) if r["size"] in a.sizes]
    else:
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            rows = list(pool.map(lambda c: run_case(a, c), case_list(a)))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(rows, fh, indent=1)

    rates = cell_rates(rows)
    label = "treepair -r: cases within %.1f x the jitter floor (%d cases)" % (
        SUCCESS_FACTOR, sum(1 for r in rows if r["kind"] == "success"))
    if a.before:
        with open(a.before) as fh:
            before = json.load(fh)
        print_table("before: " + label, cell_rates(before), a.sizes)
        print_table("now: " + label, rates, a.sizes)
        print_times(rows, before)
    else:
        print_table(label, rates, a.sizes)
    missed = sorted((r for r in rows if r["kind"] == "success" and not succeeded(r)), key=lambda r: r["id"])
    for r in missed:
        print("missed: %s %s (status %d, RMS %.3g x floor)" % (r["id"], r["neuron"], r["status"], r["ratio"]))
    if a.svg:
        draw_svg(a.svg, rates, a.sizes, label)
    if a.smoke:
        # The smoke run checks that every case ran and was scored, not the rates.
        return 0 if all(not math.isnan(r["ratio"]) or r["status"] != 0 for r in rows) else 1
    return 0 if check_targets(rows, rates, a.sizes) else 1


if __name__ == "__main__":
    sys.exit(main())
