#!/usr/bin/env python3
"""bent_trees.py --treepair EXE [options]

Whether geodesic distance contexts (`--contexts geodesic`) register a tree
bent at its joints better than the straight-line ones.

Every case is a real neuron of --data sampled evenly in file order to --nodes
nodes, then bent: --bends branch points (each with a subtree of 5 to 50 % of
the nodes) have one child's subtree turned about the branch point, about a
random axis, by a random angle of the case's range (degrees); then the bent
tree is moved by a random similarity map (any rotation, scale 0.6 to 1.6, any
shift). The node numbers stay, so that every node's true partner is the
fixed node of its number. An angle range of 0 0 gives unbent controls.

Each case runs `treepair -r` (with --no-refine: `treepair`, RANSAC's
transform of the initial matching alone) with TREEPAIR_SEED=1, once with each
kind of contexts. Measured:

  right    share of the moving nodes whose nearest fixed node, once moved,
           lies within 2 mean edge lengths (of the fixed tree) of their true
           partner
  rms      RMS distance of the moved tree's nodes to their true partners
  floor    the least RMS any affine map reaches from the bent tree (least
           squares on the true pairs); no global map undoes the bends
  ok       rms at most 1.5 x floor + 1 mean edge length

Printed: per angle range and kind, the median right share and rms / floor,
the share of ok cases and the median seconds; --json keeps every case.
Needs numpy.
"""
import argparse
import concurrent.futures
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from swctools import evenly_spaced, read_swc, write_swc  # noqa: E402

NEURONS = ["neocortex_rat_c010398b.swc", "pyramidal_rat_ca1_a.swc", "pyramidal_rat_ca1_b.swc", "da1_pn_fly_a.swc",
           "entorhinal_ec3_a.swc"]
KINDS = ["euclidean", "geodesic"]
# Pairs this close to the true partner (in mean edge lengths) count as right.
RIGHT_EDGES = 2.0
# A case is ok within this factor of the floor, plus one edge of jitter.
OK_FACTOR = 1.5


def as_numbers(nodes):
    return [[int(f[0]), int(f[1]), float(f[2]), float(f[3]), float(f[4]), float(f[5]), int(f[6])] for f in nodes]


def mean_edge(nodes):
    at = {f[0]: f for f in nodes}
    d = [math.dist(f[2:5], at[f[6]][2:5]) for f in nodes if f[6] in at]
    return statistics.fmean(d) if d else 1.0


def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q @ np.diag(np.sign(np.diag(r)))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def axis_rotation(axis, degrees):
    a = axis / np.linalg.norm(axis)
    t = math.radians(degrees)
    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + math.sin(t) * k + (1 - math.cos(t)) * (k @ k)


def subtrees(nodes):
    """Children lists by node number, and each node's subtree as numbers."""
    children = {}
    for f in nodes:
        children.setdefault(f[6], []).append(f[0])

    def below(n):
        out, todo = [], [n]
        while todo:
            m = todo.pop()
            out.append(m)
            todo.extend(children.get(m, []))
        return out
    return children, below


def bend(nodes, bends, low, high, rng):
    """The tree with `bends` subtrees turned about their branch points."""
    pos = {f[0]: np.array(f[2:5]) for f in nodes}
    children, below = subtrees(nodes)
    n = len(nodes)
    joints = [(p, c) for p, kids in children.items() if p in pos and len(kids) >= 2 for c in kids]
    rng.shuffle(joints)
    done = 0
    for p, c in joints:
        if done == bends:
            break
        part = below(c)
        if not 0.05 * n <= len(part) <= 0.5 * n:
            continue
        r = axis_rotation(rng.normal(size=3), rng.uniform(low, high) * rng.choice([-1, 1]))
        for m in part:
            pos[m] = pos[p] + r @ (pos[m] - pos[p])
        done += 1
    return [[f[0], f[1]] + list(pos[f[0]]) + [f[5], f[6]] for f in nodes]


def moved_by_map(nodes, rng):
    r = random_rotation(rng) * rng.uniform(0.6, 1.6)
    t = rng.uniform(-500, 500, size=3)
    return [[f[0], f[1]] + list(r @ np.array(f[2:5]) + t) + [f[5], f[6]] for f in nodes]


def affine_floor(fixed, moving):
    """Least RMS of an affine map of moving onto fixed, by node number."""
    at = {f[0]: f[2:5] for f in fixed}
    src = np.array([f[2:5] + [1.0] for f in moving if f[0] in at])
    dst = np.array([at[f[0]] for f in moving if f[0] in at])
    m, *_ = np.linalg.lstsq(src, dst, rcond=None)
    return float(np.sqrt(np.mean(np.sum((src @ m - dst) ** 2, axis=1))))


def make_case(a, c):
    folder = os.path.join(a.work, c["id"])
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(c["seed"])
    src = as_numbers(evenly_spaced(read_swc(os.path.join(a.data, c["neuron"])), a.nodes))
    bent = bend(src, a.bends, c["low"], c["high"], rng)
    moving = moved_by_map(bent, rng)
    write_swc(os.path.join(folder, "fixed.swc"), src, "fixed")
    write_swc(os.path.join(folder, "moving.swc"), moving, "bent and moved")
    return folder, src, affine_floor(src, moving), mean_edge(src)


def run_kind(a, folder, src, edge, kind):
    out = os.path.join(folder, "out_%s.swc" % kind)
    report = os.path.join(folder, "report_%s.json" % kind)
    args = [a.treepair, "--quiet", "--threads", "1", "-t", os.path.join(folder, "fixed.swc"), "-s",
            os.path.join(folder, "moving.swc"), "-o", out, "--report", report] + ([] if a.no_refine else ["-r"])
    if kind != "euclidean":
        args += ["--contexts", kind]
    start = time.monotonic()
    p = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, TREEPAIR_SEED="1"), check=False)
    seconds = time.monotonic() - start
    if p.returncode != 0:
        return {"status": p.returncode, "right": 0.0, "rms": float("nan"), "seconds": seconds}
    at = {f[0]: f[2:5] for f in src}
    ids = [f[0] for f in src]
    fixed = np.array([at[n] for n in ids])
    moved = [f for f in read_swc(out) if f[0] in at]
    d2 = [math.dist(f[2:5], at[f[0]]) ** 2 for f in moved]
    right = 0
    for f in moved:
        nearest = ids[int(np.argmin(np.sum((fixed - np.array(f[2:5])) ** 2, axis=1)))]
        right += math.dist(at[nearest], at[f[0]]) <= RIGHT_EDGES * edge
    with open(report) as fh:
        inliers = json.load(fh)["counts"]["ransac_inliers"]
    return {"status": 0, "right": right / len(moved) if moved else 0.0, "rms": math.sqrt(statistics.fmean(d2)),
            "seconds": seconds, "inliers": inliers}


def run_case(a, c):
    folder, src, floor, edge = make_case(a, c)
    row = dict(c, floor=floor, edge=edge)
    for kind in KINDS:
        r = run_kind(a, folder, src, edge, kind)
        r["ok"] = r["status"] == 0 and r["rms"] <= OK_FACTOR * floor + edge
        row[kind] = r
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--treepair", required=True)
    ap.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data", "swc"))
    ap.add_argument("--work", default="bent_work")
    ap.add_argument("--nodes", type=int, default=800)
    ap.add_argument("--bends", type=int, default=3)
    ap.add_argument("--angles", default="0-0,20-40,40-60", help="ranges of degrees, comma-separated")
    ap.add_argument("--per-neuron", type=int, default=3, help="cases per neuron and angle range")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--no-refine", action="store_true", help="runs without -r")
    ap.add_argument("--json")
    a = ap.parse_args()
    cases = []
    for rng_text in a.angles.split(","):
        low, high = (float(v) for v in rng_text.split("-"))
        for neuron in NEURONS:
            for s in range(a.per_neuron):
                seed = 1000 * len(cases) + s
                cases.append({"id": "%s_%s_%d" % (neuron[:-4], rng_text, s), "neuron": neuron, "low": low,
                              "high": high, "angles": rng_text, "seed": seed})
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        rows = list(pool.map(lambda c: run_case(a, c), cases))
    print("%-8s %-10s %6s %8s %10s %6s %8s %8s" % ("degrees", "contexts", "cases", "right", "rms/floor", "ok", "inliers",
                                                  "seconds"))
    for rng_text in a.angles.split(","):
        part = [r for r in rows if r["angles"] == rng_text]
        for kind in KINDS:
            k = [r[kind] for r in part]
            ratios = [x["rms"] / r["floor"] if r["floor"] > 0 else x["rms"] / r["edge"] for x, r in zip(k, part)]
            print("%-8s %-10s %6d %7.1f%% %10.2f %5.0f%% %8.0f %8.1f" % (
                rng_text, kind, len(k), 100 * statistics.median(x["right"] for x in k),
                statistics.median(ratios), 100 * sum(x["ok"] for x in k) / len(k),
                statistics.median(x.get("inliers", 0) for x in k), statistics.median(x["seconds"] for x in k)))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(rows, fh, indent=1)


if __name__ == "__main__":
    main()
