#!/usr/bin/env python3
"""comb_trees.py [--twigtrim PATH] [--arbornorm PATH] [--sizes N,N,...]
                [--shapes S,S,...] [--programs P,P] [--workdir DIR]

Times twigtrim and arbornorm on synthetic trees of the given node counts
(default 100000 and 1000000) and prints wall time, peak memory and the
printed diameter for each, next to a chain of the same size:

  chain       one unbranched chain, root first
  comb-twig   a chain with a 2-node twig on every chain node, listed depth
              first with each twig before the rest of the chain (the leaves
              come root first)
  comb-chain  the same comb, depth first with the chain before each twig
              (the deepest leaf comes first)
  cycle2      a root, two nodes that are each other's parent and every other
              node a leaf on one of the two (an invalid file)

Coordinates carry a small irregular offset, so that edge lengths are not
round numbers. Needs only the Python 3 standard library.
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_SIZES = [100000, 1000000]
SHAPES = ["chain", "comb-twig", "comb-chain", "cycle2"]
PROGRAMS = {
    "twigtrim": os.path.join(ROOT, "build", "twigtrim", "twigtrim"),
    "arbornorm": os.path.join(ROOT, "build", "arbornorm", "arbornorm"),
}


def wobble(i):
    """A small deterministic offset, irregular enough for irrational lengths."""
    return 0.1 * math.sin(0.7 * i) + 0.05 * math.cos(1.3 * i)


def chain(n):
    return [(i + 1, i * 1.0, wobble(i), 0.0, i if i else -1) for i in range(n)]


def comb(n, twig_first):
    """A chain of n // 3 nodes, each with a twig of two nodes."""
    m = max(1, n // 3)
    spine = [(k + 1, k * 1.0, wobble(k), 0.0, k if k else -1) for k in range(m)]
    twigs = []
    for k in range(m):
        base = m + 2 * k
        twigs.append(((base + 1, k * 1.0 + 0.1, 0.6 + wobble(base), 0.0, k + 1),
                      (base + 2, k * 1.0 + 0.2, 1.1 + wobble(base + 1), 0.0, base + 1)))
    nodes = []
    if twig_first:
        for k in range(m):
            nodes.append(spine[k])
            nodes.extend(twigs[k])
    else:
        nodes.extend(spine)
        for k in reversed(range(m)):
            nodes.extend(twigs[k])
    return nodes


def cycle2(n):
    nodes = [(1, 0.0, 0.0, 0.0, -1), (2, 5.0, 0.0, 0.0, 3), (3, 6.0, 0.0, 0.0, 2)]
    for i in range(3, n):
        a = math.tau * i / n
        nodes.append((i + 1, 5.5 + 3.0 * math.cos(a), 3.0 * math.sin(a), wobble(i), 2 + i % 2))
    return nodes


def make_tree(shape, n):
    if shape == "chain":
        return chain(n)
    if shape == "comb-twig":
        return comb(n, True)
    if shape == "comb-chain":
        return comb(n, False)
    if shape == "cycle2":
        return cycle2(n)
    sys.exit("comb_trees: unknown shape %s" % shape)


def write_tree(path, nodes, comment):
    with open(path, "w") as fh:
        fh.write("# %s\n" % comment)
        for number, x, y, z, parent in nodes:
            fh.write("%d 3 %.4f %.4f %.4f 1 %d\n" % (number, x, y, z, parent))


def run_timed(program, input_path, output_path):
    """Wall time and peak memory (maximum resident set size) of one run."""
    start = time.monotonic()
    with open(os.devnull, "w") as devnull:
        proc = subprocess.Popen([program, "-i", input_path, "-o", output_path],
                                stdout=subprocess.PIPE, stderr=devnull)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
    proc.stdout.close()
    wall = time.monotonic() - start
    found = re.search(rb"diameter=(\S+)", out)
    return wall, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status), found.group(1).decode() if found else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--twigtrim", default=PROGRAMS["twigtrim"])
    ap.add_argument("--arbornorm", default=PROGRAMS["arbornorm"])
    ap.add_argument("--sizes", default=",".join(str(n) for n in DEFAULT_SIZES))
    ap.add_argument("--shapes", default=",".join(SHAPES))
    ap.add_argument("--programs", default="twigtrim,arbornorm")
    ap.add_argument("--workdir", help="keep the trees and outputs here (default: a temporary folder)")
    a = ap.parse_args()
    paths = {"twigtrim": a.twigtrim, "arbornorm": a.arbornorm}
    programs = [p for p in a.programs.split(",") if p]
    for p in programs:
        if p not in paths or not os.access(paths[p], os.X_OK):
            sys.exit("comb_trees: no program %s at %s (build it, or pass its path)" % (p, paths.get(p)))
    tmp = None
    workdir = a.workdir
    if workdir:
        os.makedirs(workdir, exist_ok=True)
    else:
        tmp = tempfile.TemporaryDirectory(prefix="comb_trees_")
        workdir = tmp.name

    print("%-10s %-11s %9s %9s %9s %5s  %s" % ("program", "shape", "nodes", "wall s", "peak MB", "exit",
                                             "diameter  (x chain time)"))
    for n in [int(s) for s in a.sizes.split(",") if s]:
        inputs = {}
        for shape in [s for s in a.shapes.split(",") if s]:
            path = os.path.join(workdir, "%s_%d.swc" % (shape, n))
            write_tree(path, make_tree(shape, n), "%s, %d nodes" % (shape, n))
            inputs[shape] = path
        for program in programs:
            chain_wall = None
            for shape, path in inputs.items():
                out = os.path.join(workdir, "%s_%s_%d_out.swc" % (program, shape, n))
                wall, peak, code, diameter = run_timed(paths[program], path, out)
                if shape == "chain":
                    chain_wall = wall
                ratio = "" if chain_wall is None or shape == "chain" else "  (x%.2f)" % (wall / chain_wall)
                print("%-10s %-11s %9d %9.2f %9.1f %5d  %s%s" % (program, shape, n, wall, peak, code, diameter,
                                                                 ratio), flush=True)
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
