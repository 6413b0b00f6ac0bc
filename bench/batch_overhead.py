#!/usr/bin/env python3
"""batch_overhead.py [--treepair PATH] [--before PATH] [--count N] [--rounds R] [--jobs J] [--threads T] [--workdir DIR]

What a batch costs beside its registrations: N trees of about 1,000 nodes
(default 40; make_pair.py's moved copies of the 1,347-node neocortex neuron of
tests/data/real, with jitter 0.05 and a quarter of the nodes trimmed, seeds 1
to N), registered onto that neuron by `treepair --batch` (J trees at once,
default 1, on T threads in all, default 2) and by the same registrations run
one by one as single runs (`treepair -t ... -s ... -r`, on T / J threads),
alternating, R rounds (default 3). Prints for each round the wall time per
tree of the batch and of the single runs, the registrations' own time (the
mean of the batch reports' seconds.total, which the same load slows) and the
ratios. With --before, the batch of that build runs too, alternating (with
its own ratio to its registrations), and its files are compared with
the batch's: every .swc, .transform.txt, the reports but for their times,
and summary.csv but for its seconds column. Pin it to the cores to measure,
as in `taskset -c 0,1 python3 bench/batch_overhead.py`.

Needs numpy (python3-numpy), for make_pair.py.
"""
import argparse
import csv
import filecmp
import glob
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "tests", "data", "real", "neocortex_rat_c010398b.swc")
SEED = "7"


def make_trees(work, count):
    trees = os.path.join(work, "trees")
    os.makedirs(trees)
    for s in range(1, count + 1):
        pair = os.path.join(work, "pairs", str(s))
        subprocess.run([sys.executable, os.path.join(HERE, "make_pair.py"), SOURCE, pair, "--seed", str(s), "--jitter",
                        "0.05", "--dropout", "0.25", "--dropout-mode", "trim"], check=True, stdout=subprocess.DEVNULL)
        os.replace(os.path.join(pair, "moving.swc"), os.path.join(trees, "t%03d.swc" % s))
    template = os.path.join(work, "template.swc")
    os.replace(os.path.join(work, "pairs", "1", "fixed.swc"), template)
    return trees, template


def timed(args, cwd):
    start = time.monotonic()
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (" ".join(args), done.returncode, done.stderr))
    return time.monotonic() - start


def run_batch(treepair, work, run, jobs, threads):
    """The batch into WORK/RUN/out, so that every run's files name the same paths."""
    cwd = os.path.join(work, run)
    subprocess.run(["rm", "-rf", cwd], check=True)
    os.makedirs(cwd)
    return timed([treepair, "--batch", "../trees", "-t", "../template.swc", "-d", "out", "--seed", SEED, "--jobs",
                  str(jobs), "--threads", str(threads)], cwd)


def run_singles(treepair, work, names, threads):
    out = os.path.join(work, "singles")
    subprocess.run(["rm", "-rf", out], check=True)
    os.makedirs(out)
    seconds = 0.0
    for name in names:
        seconds += timed([treepair, "-t", "template.swc", "-s", "trees/%s.swc" % name, "-o", "singles/%s.swc" % name,
                          "--transform", "singles/%s.transform.txt" % name, "--report", "singles/%s.json" % name,
                          "-r", "--seed", SEED, "--threads", str(threads)], work)
    return seconds


def registration_seconds(outdir):
    reports = [json.load(open(f)) for f in glob.glob(os.path.join(outdir, "*.json"))]
    return statistics.mean(r["seconds"]["total"] for r in reports)


def report_without_times(name):
    report = json.load(open(name))
    report.pop("seconds", None)
    return report


def summary_without_seconds(name):
    with open(name, newline="") as f:
        rows = list(csv.reader(f))
    column = rows[0].index("seconds")
    return [row[:column] + row[column + 1:] for row in rows]


def same_files(a, b, names):
    for name in names:
        for ext in (".swc", ".transform.txt"):
            if not filecmp.cmp(os.path.join(a, name + ext), os.path.join(b, name + ext), False):
                return "%s%s" % (name, ext)
        if report_without_times(os.path.join(a, name + ".json")) != report_without_times(
                os.path.join(b, name + ".json")):
            return name + ".json"
    if summary_without_seconds(os.path.join(a, "summary.csv")) != summary_without_seconds(
            os.path.join(b, "summary.csv")):
        return "summary.csv"
    return None


def measure(args, work):
    trees, _ = make_trees(work, args.count)
    names = sorted(f[:-4] for f in os.listdir(trees))
    n = len(names)
    print("%d trees of %d to %d nodes onto a 1,347-node template; --jobs %d --threads %d, %d rounds" %
          (n, min(count_nodes(os.path.join(trees, t + ".swc")) for t in names),
           max(count_nodes(os.path.join(trees, t + ".swc")) for t in names), args.jobs, args.threads, args.rounds))
    header = "| round | batch per tree | single runs per tree | registration alone | batch / single | batch / registration |"
    if args.before:
        header += " before: batch per tree | before: batch / registration |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for r in range(1, args.rounds + 1):
        before = run_batch(args.before, work, "before", args.jobs, args.threads) / n if args.before else None
        batch = run_batch(args.treepair, work, "after", args.jobs, args.threads) / n
        # Jobs at once share the cores; a single run gets one job's share.
        singles = run_singles(args.treepair, work, names, max(1, args.threads // args.jobs)) / n * (1.0 / args.jobs)
        alone = registration_seconds(os.path.join(work, "after", "out")) / args.jobs
        line = "| %d | %.3f s | %.3f s | %.3f s | %.2f | %.2f |" % (r, batch, singles, alone, batch / singles,
                                                                  batch / alone)
        if before is not None:
            before_alone = registration_seconds(os.path.join(work, "before", "out")) / args.jobs
            line += " %.3f s | %.2f |" % (before, before / before_alone)
        print(line, flush=True)
        if before is not None:
            differs = same_files(os.path.join(work, "before", "out"), os.path.join(work, "after", "out"), names)
            if differs:
                sys.exit("%s differs between the two builds' batches" % differs)
    if args.before:
        print("both builds wrote the same files")


def count_nodes(name):
    with open(name) as f:
        return sum(1 for line in f if line.strip() and not line.startswith("#"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", default=os.path.join(HERE, "..", "build", "treepair", "treepair"))
    ap.add_argument("--before", help="another build's treepair, timed and compared")
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--workdir")
    args = ap.parse_args()
    args.treepair = os.path.abspath(args.treepair)
    if args.before:
        args.before = os.path.abspath(args.before)
    if args.workdir:
        os.makedirs(args.workdir, exist_ok=True)
        measure(args, args.workdir)
    else:
        with tempfile.TemporaryDirectory(prefix="batch_overhead.") as work:
            measure(args, work)


if __name__ == "__main__":
    main()
