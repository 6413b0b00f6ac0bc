#!/usr/bin/env python3
"""treepair_batch.py [--treepair PATH] [--copies N] [--jobs J,J,...] [--workdir DIR]

Times `treepair --batch` on moved copies of two real neurons of
tests/data/real (pyramidal_rat_ca1_a.swc, 2,630 nodes, and
neocortex_rat_c010398b.swc, 1,347 nodes; N copies of each, default 8)
registered onto the second one: once for each job count asked for (default
1 and 4; 0 stands for the default count), each into a fresh folder, and then
the second run over the last folder, which finds every tree done. Checks
that the job counts gave the same moved trees and transforms.

Needs only the Python 3 standard library.
"""
import argparse
import filecmp
import math
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache folder beside the scripts
import swctools  # noqa: E402  (beside this script)

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.join(HERE, "..", "tests", "data", "real")
TREES = ("pyramidal_rat_ca1_a.swc", "neocortex_rat_c010398b.swc")
TEMPLATE = "neocortex_rat_c010398b.swc"


def moved(nodes, i):
    """The nodes turned by 25 degrees times i about z and shifted."""
    a = math.radians(25 * i)
    out = []
    for n, t, x, y, z, r, p in nodes:
        out.append([n, t, math.cos(a) * x - math.sin(a) * y + 10 * i, math.sin(a) * x + math.cos(a) * y - 5 * i,
                    z + 2 * i, r, p])
    return out


def write_batch(folder, copies):
    os.makedirs(folder)
    swctools.write_swc(os.path.join(folder, "template.swc"), swctools.read_swc(os.path.join(REAL, TEMPLATE)),
                       "template")
    names = []
    for tree in TREES:
        nodes = swctools.read_swc(os.path.join(REAL, tree))
        for i in range(1, copies + 1):
            name = "%s_%d.swc" % (tree[:-4], i)
            swctools.write_swc(os.path.join(folder, name), moved(nodes, i), "moved copy %d" % i)
            names.append(name[:-4])
    return names


def run_batch(treepair, folder, outdir, jobs):
    args = [treepair, "--batch", folder, "-t", os.path.join(folder, "template.swc"), "-d", outdir]
    if jobs > 0:
        args += ["--jobs", str(jobs)]
    env = dict(os.environ, TREEPAIR_SEED="1")
    start = time.monotonic()
    done = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("treepair --batch failed (%d):\n%s" % (done.returncode, done.stderr))
    return seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", default=os.path.join(HERE, "..", "build", "treepair", "treepair"))
    ap.add_argument("--copies", type=int, default=8)
    ap.add_argument("--jobs", default="1,4")
    ap.add_argument("--workdir")
    args = ap.parse_args()
    if args.workdir:
        measure(args, args.workdir)
    else:
        with tempfile.TemporaryDirectory(prefix="treepair_batch.") as work:
            measure(args, work)


def measure(args, work):
    folder = os.path.join(work, "trees")
    names = write_batch(folder, args.copies)
    print("%d trees onto a %s template, TREEPAIR_SEED=1, %d cores" % (len(names), TEMPLATE, os.cpu_count()))
    print("| jobs | wall time |")
    print("|---|---:|")
    outdirs = []
    for jobs in (int(j) for j in args.jobs.split(",")):
        outdir = os.path.join(work, "out_%d" % jobs)
        seconds = run_batch(args.treepair, folder, outdir, jobs)
        print("| %s | %.2f s |" % (jobs if jobs > 0 else "default", seconds))
        outdirs.append(outdir)
    seconds = run_batch(args.treepair, folder, outdirs[-1], 0)
    print("| second run, every tree done | %.3f s |" % seconds)
    for other in outdirs[1:]:
        for name in names:
            for ext in (".swc", ".transform.txt"):
                if not filecmp.cmp(os.path.join(outdirs[0], name + ext), os.path.join(other, name + ext), False):
                    sys.exit("%s%s differs between %s and %s" % (name, ext, outdirs[0], other))
    print("the job counts gave the same files")


if __name__ == "__main__":
    main()
