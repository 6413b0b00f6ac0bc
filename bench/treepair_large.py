#!/usr/bin/env python3
"""treepair_large.py [--treepair PATH] [--source SWC] [--sizes N,N,...]
                    [--max-points N] [--seed S] [--dropout P] [--jitter J]
                    [--pair-tools DIR] [--workdir DIR]

Times treepair --max-points on very large trees with a known answer and
scores the result. For each size N the source neuron (default
tests/data/real/entorhinal_ec3_a.swc) is densified to N nodes
(densify_swc.py), make_pair.py of the truth-known pair tools moves a copy by a
random affine map with Gaussian jitter and drops a share of its nodes, and
treepair registers the copy onto the densified tree. Printed per size: wall
time and peak memory (maximum resident set size) of treepair, and the RMS
distance of the written nodes to their true places divided by the jitter
floor (the RMS an exact recovery of the map would still score; score.py).

Needs Python 3 and, for make_pair.py, numpy (python3-numpy).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swctools  # noqa: E402

DEFAULT_SOURCE = os.path.join(ROOT, "tests", "data", "real", "entorhinal_ec3_a.swc")
DEFAULT_TREEPAIR = os.path.join(ROOT, "build", "treepair", "treepair")
DEFAULT_PAIR_TOOLS = os.path.join(ROOT, "bench")


def run_treepair(treepair, fixed, moving, out, max_points, seed):
    env = dict(os.environ, TREEPAIR_SEED=str(seed))
    start = time.monotonic()
    with open(out + ".log", "w") as log:
        proc = subprocess.Popen([treepair, "-t", fixed, "-s", moving, "-o", out, "--max-points", str(max_points)],
                                stdout=log, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode("latin-1")
    proc.stderr.close()
    return wall, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status), err


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", default=DEFAULT_TREEPAIR)
    ap.add_argument("--source", default=DEFAULT_SOURCE)
    ap.add_argument("--sizes", default="25000,100000")
    ap.add_argument("--max-points", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--dropout", type=float, default=0.1)
    ap.add_argument("--jitter", type=float, default=0.05)
    ap.add_argument("--pair-tools", default=DEFAULT_PAIR_TOOLS, help="folder of make_pair.py and score.py")
    ap.add_argument("--workdir", help="keep the trees and outputs here (default: a temporary folder)")
    a = ap.parse_args()
    for tool in ("make_pair.py", "score.py"):
        if not os.path.exists(os.path.join(a.pair_tools, tool)):
            sys.exit("treepair_large: no %s in %s (pass --pair-tools)" % (tool, a.pair_tools))
    if not os.access(a.treepair, os.X_OK):
        sys.exit("treepair_large: no program at %s (build it, or pass --treepair)" % a.treepair)
    tmp = None
    workdir = a.workdir
    if workdir:
        os.makedirs(workdir, exist_ok=True)
    else:
        tmp = tempfile.TemporaryDirectory(prefix="treepair_large_")
        workdir = tmp.name

    source = swctools.read_swc_fields(a.source)
    print("treepair: %s, --max-points %d" % (a.treepair, a.max_points))
    print("source:   %s (%d nodes), jitter %g, dropout %g, seed %d, MORPH_THREADS=%s" %
          (os.path.basename(a.source), len(source), a.jitter, a.dropout, a.seed,
           os.environ.get("MORPH_THREADS", "(all cores)")))
    print("%9s  %9s  %9s  %9s  %6s  %10s" % ("nodes", "moving", "wall s", "peak MB", "exit", "rms/floor"))
    previous = None
    for n in [int(s) for s in a.sizes.split(",") if s]:
        case = os.path.join(workdir, "n%d" % n)
        os.makedirs(case, exist_ok=True)
        dense = os.path.join(case, "dense.swc")
        swctools.write_swc(dense, swctools.densified(source, n), "densified to about %d nodes" % n)
        subprocess.run([sys.executable, os.path.join(a.pair_tools, "make_pair.py"), dense, case, "--seed",
                        str(a.seed), "--jitter", str(a.jitter), "--dropout", str(a.dropout)],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(case, "pair.json")) as fh:
            floor = json.load(fh)["jitter_floor_rms"]
        n_fixed = len(swctools.read_swc_fields(os.path.join(case, "fixed.swc")))
        n_moving = len(swctools.read_swc_fields(os.path.join(case, "moving.swc")))
        out = os.path.join(case, "out.swc")
        if os.path.exists(out):
            os.remove(out)
        wall, peak, code, err = run_treepair(a.treepair, os.path.join(case, "fixed.swc"),
                                             os.path.join(case, "moving.swc"), out, a.max_points, a.seed)
        ratio = float("nan")
        if code == 0:
            score = subprocess.run([sys.executable, os.path.join(a.pair_tools, "score.py"),
                                    os.path.join(case, "truth.swc"), out, "--json"],
                                   check=True, capture_output=True, text=True).stdout
            ratio = json.loads(score)["rms"] / floor
        growth = "" if previous is None else "  (x%.2f time for x%.2f nodes)" % (wall / previous[1], n / previous[0])
        print("%9d  %9d  %9.2f  %9.1f  %6d  %10.4f%s" % (n_fixed, n_moving, wall, peak, code, ratio, growth),
              flush=True)
        errors = [line for line in err.splitlines() if "ERROR" in line]
        if errors:
            print("           " + " | ".join(errors))
        previous = (n, wall)
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
