#!/usr/bin/env python3
"""treepair_scaling.py [--treepair PATH] [--source SWC] [--sizes N,N,...]
                      [--seed S] [--workdir DIR]

Times treepair on pairs of trees of the given node counts (default 1000,
2500, 5000, 10000) and prints wall time and peak memory (maximum resident
set size of the treepair process) for each.

Each pair is built from one real neuron of tests/data/real (default
entorhinal_ec3_a.swc, 13,070 nodes): the fixed tree keeps N of its nodes,
evenly spaced in file order, each re-linked to its nearest kept ancestor;
the moving tree is the fixed tree with every node carried by a known affine
map (rotation, anisotropic scale, shear, translation) plus a small jitter.
treepair runs with TREEPAIR_SEED set, so each run is reproducible. The last
column is the RMS distance between the written nodes and their true
positions, divided by the fixed tree's bounding-box diagonal.

Needs only the Python 3 standard library.
"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache folder beside the scripts
import swctools  # noqa: E402  (beside this script)
from swctools import read_swc, write_swc  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_SIZES = [1000, 2500, 5000, 10000]
DEFAULT_SOURCE = os.path.join(ROOT, "tests", "data", "real", "entorhinal_ec3_a.swc")
DEFAULT_TREEPAIR = os.path.join(ROOT, "build", "treepair", "treepair")

# The known map: rotation of 35 degrees about the axis (1, 2, 2)/3, scales
# 1.1, 0.9, 1.05, a shear and a translation of the order of the tree's size.
ROTATION_AXIS = (1 / 3, 2 / 3, 2 / 3)
ROTATION_DEG = 35.0
SCALES = (1.1, 0.9, 1.05)
SHEAR = ((1, 0.08, -0.05), (0, 1, 0.06), (0, 0, 1))
TRANSLATION = (120.0, -45.0, 30.0)
# Jitter, as a share of the mean edge length.
JITTER = 0.05


def subsample(nodes, count):
    """count nodes evenly spaced in file order, parents re-linked to the
    nearest kept ancestor (or -1)."""
    if count > len(nodes):
        sys.exit("treepair_scaling: the source has only %d nodes, %d asked" % (len(nodes), count))
    return swctools.evenly_spaced(nodes, count)


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def affine_map():
    ux, uy, uz = ROTATION_AXIS
    c, s = math.cos(math.radians(ROTATION_DEG)), math.sin(math.radians(ROTATION_DEG))
    R = [[c + ux * ux * (1 - c), ux * uy * (1 - c) - uz * s, ux * uz * (1 - c) + uy * s],
         [uy * ux * (1 - c) + uz * s, c + uy * uy * (1 - c), uy * uz * (1 - c) - ux * s],
         [uz * ux * (1 - c) - uy * s, uz * uy * (1 - c) + ux * s, c + uz * uz * (1 - c)]]
    S = [[SCALES[i] if i == j else 0 for j in range(3)] for i in range(3)]
    return matmul(matmul(R, S), [list(r) for r in SHEAR])


def make_pair(source_nodes, count, seed, workdir):
    fixed = subsample(source_nodes, count)
    index = {nd[0]: i for i, nd in enumerate(fixed)}
    edges = [math.dist(nd[2:5], fixed[index[nd[6]]][2:5]) for nd in fixed if nd[6] in index]
    sigma = JITTER * (sum(edges) / len(edges) if edges else 1.0)
    L = affine_map()
    rng = random.Random(seed)
    moving = []
    for nd in fixed:
        p = [nd[2] + rng.gauss(0, sigma), nd[3] + rng.gauss(0, sigma), nd[4] + rng.gauss(0, sigma)]
        q = [sum(L[i][k] * p[k] for k in range(3)) + TRANSLATION[i] for i in range(3)]
        moving.append([nd[0], nd[1], q[0], q[1], q[2], nd[5], nd[6]])
    fixed_path = os.path.join(workdir, "fixed_%d.swc" % count)
    moving_path = os.path.join(workdir, "moving_%d.swc" % count)
    write_swc(fixed_path, fixed, "%d nodes kept of the source" % count)
    write_swc(moving_path, moving, "the fixed tree moved by a known affine map, jitter %g edge" % JITTER)
    return fixed, fixed_path, moving_path


def run_treepair(treepair, fixed_path, moving_path, out_path, seed):
    env = dict(os.environ, TREEPAIR_SEED=str(seed))
    start = time.monotonic()
    with open(os.devnull, "w") as devnull:
        proc = subprocess.Popen([treepair, "-t", fixed_path, "-s", moving_path, "-o", out_path],
                                stdout=devnull, stderr=subprocess.PIPE, env=env)
        # wait4 gives this child's own resource use (ru_maxrss in KiB on Linux).
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode("latin-1")
    proc.stderr.close()
    return wall, usage.ru_maxrss / 1024.0, proc.returncode, err


def relative_rms(fixed, out_path):
    out = read_swc(out_path)
    if len(out) != len(fixed):
        return float("nan")
    sq = sum(math.dist(a[2:5], b[2:5]) ** 2 for a, b in zip(fixed, out))
    lo = [min(nd[2 + i] for nd in fixed) for i in range(3)]
    hi = [max(nd[2 + i] for nd in fixed) for i in range(3)]
    return math.sqrt(sq / len(fixed)) / math.dist(lo, hi)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", default=DEFAULT_TREEPAIR)
    ap.add_argument("--source", default=DEFAULT_SOURCE)
    ap.add_argument("--sizes", default=",".join(str(n) for n in DEFAULT_SIZES))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workdir", help="keep the pairs and outputs here (default: a temporary folder)")
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",") if s]
    if not os.access(a.treepair, os.X_OK):
        sys.exit("treepair_scaling: no program at %s (build it, or pass --treepair)" % a.treepair)

    source_nodes = read_swc(a.source)
    tmp = None
    workdir = a.workdir
    if workdir:
        os.makedirs(workdir, exist_ok=True)
    else:
        tmp = tempfile.TemporaryDirectory(prefix="treepair_scaling_")
        workdir = tmp.name

    print("treepair: %s" % a.treepair)
    print("source:   %s (%d nodes), TREEPAIR_SEED=%d, MORPH_THREADS=%s" %
          (os.path.basename(a.source), len(source_nodes), a.seed, os.environ.get("MORPH_THREADS", "(all cores)")))
    print("%8s  %10s  %12s  %6s  %10s" % ("nodes", "wall s", "peak MB", "exit", "rms/diag"))
    previous = None
    for n in sizes:
        fixed, fixed_path, moving_path = make_pair(source_nodes, n, a.seed, workdir)
        out_path = os.path.join(workdir, "out_%d.swc" % n)
        if os.path.exists(out_path):
            os.remove(out_path)
        wall, peak_mb, code, err = run_treepair(a.treepair, fixed_path, moving_path, out_path, a.seed)
        rms = relative_rms(fixed, out_path) if os.path.exists(out_path) else float("nan")
        growth = "" if previous is None else "  (x%.2f time for x%.2f nodes)" % (wall / previous[1], n / previous[0])
        print("%8d  %10.2f  %12.1f  %6d  %10.2e%s" % (n, wall, peak_mb, code, rms, growth), flush=True)
        # The SWC reader's debug lines also go to standard error: show errors only.
        errors = [line for line in err.splitlines() if "ERROR" in line]
        if errors:
            print("          " + " | ".join(errors))
        previous = (n, wall)
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
