#!/usr/bin/env python3
"""small_pairs.py --treepair EXE [--first-seed S] [--cases N] [options]

How the verdict judges small trees (5 to 60 nodes), right and wrong
placements of them, on pieces of the real neurons of the data folder.

Each seed makes one case of a kind (in turn: right, mirror, right, other,
turned):

  right      a piece of 20-60 nodes (even seeds) or 5-30 nodes (odd seeds,
             the real-pair bench's small family), sampled evenly in file
             order from one of the neurons, jittered by 0.02-0.15 mean edge
             lengths and moved by a random affine or rigid map (its model)
  mirror     the same piece mirrored, moved by a random rigid map and
             registered `--model rigid` or `similarity` without `--mirror`
             (no right placement)
  other      a piece of one neuron onto a piece of another of the same size,
             moved by a random rigid map (no right placement)
  turned     the jittered piece turned 40-180 degrees, registered
             `--model rigid --local` (right only where it comes back)

Runs `treepair -r --seed 1 --threads 1`; right is an RMS distance from the
right places of at most 3 % of the extent (as in real_pairs.py). Prints, per
kind and size class, the verdicts of right and of wrong placements, and the
wrong placements called good or aligned. --json keeps every case's row
(verdict, similarity, the report's score). Seeds from --first-seed on, so
that a calibration set and a held-out set are two seed ranges.
Needs numpy (python3-numpy); reuses real_pairs.py.
"""
import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import real_pairs as rp  # noqa: E402
from swctools import write_swc  # noqa: E402
import numpy as np  # noqa: E402

NEURONS = rp.DA1 + rp.OTHERS + ["pyramidal_rat_ca1_b.swc", "entorhinal_ec3_b_large.swc"]
KINDS = ["right", "mirror", "other", "turned"]
# Two seeds in five make right cases, one each the wrong kinds.
CYCLE = ["right", "mirror", "right", "other", "turned"]
LARGE_SIZES = [20, 25, 30, 35, 40, 45, 50, 60]
SMALL_SIZES = [5, 9, 15, 20, 30]
VERDICTS = ["good", "aligned", "ambiguous", "doubtful", "failed"]


def make_case(a, seed):
    rng = np.random.default_rng(10000 + seed)
    kind = CYCLE[seed % len(CYCLE)]
    sizes = LARGE_SIZES if (seed // len(CYCLE)) % 2 == 0 else SMALL_SIZES
    size = sizes[int(rng.integers(len(sizes)))]
    name = NEURONS[int(rng.integers(len(NEURONS)))]
    src = rp.load(a, name, size)
    jitter = float(rng.uniform(0.02, 0.15))
    j = rp.jittered(rng, src, jitter)
    c = {"seed": seed, "kind": kind, "size": size, "family": "20-60" if sizes is LARGE_SIZES else "5-30",
         "neuron": name, "jitter": jitter, "fixed": src, "right": j, "args": []}
    if kind == "right":
        rigid = rng.random() < 0.5
        c["model"] = "rigid" if rigid else "affine"
        c["moving"] = rp.moved(j, *(rp.random_rigid if rigid else rp.random_affine)(rng, src.diagonal()))
    elif kind == "mirror":
        c["model"] = "rigid" if rng.random() < 0.5 else "similarity"
        mirrored = j.with_points(j.points * np.array([-1.0, 1.0, 1.0]))
        c["moving"] = rp.moved(mirrored, *rp.random_rigid(rng, src.diagonal()))
        c["right"] = None
    elif kind == "other":
        c["model"] = "affine" if rng.random() < 0.5 else "rigid"
        other = NEURONS[(NEURONS.index(name) + 1 + int(rng.integers(len(NEURONS) - 1))) % len(NEURONS)]
        piece = rp.jittered(rng, rp.load(a, other, size), jitter)
        c["moving"] = rp.moved(piece, *rp.random_rigid(rng, src.diagonal()))
        c["right"] = None
        c["other"] = other
    else:
        c["model"] = "rigid"
        axis = rng.normal(size=3)
        axis /= np.linalg.norm(axis)
        angle = math.radians(rng.uniform(40, 180))
        k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
        turn = np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * (k @ k)
        c["moving"] = rp.moved(j, turn, np.zeros(3))
        c["args"] = ["--local"]
    return c


def run(a, c):
    folder = os.path.join(a.work, "s%d" % c["seed"])
    os.makedirs(folder, exist_ok=True)
    fixed, moving = os.path.join(folder, "fixed.swc"), os.path.join(folder, "moving.swc")
    out, report = os.path.join(folder, "out.swc"), os.path.join(folder, "report.json")
    write_swc(fixed, c["fixed"].fields, "small_pairs.py %d: fixed" % c["seed"])
    write_swc(moving, c["moving"].fields, "small_pairs.py %d: moving" % c["seed"])
    if c["right"] is not None:
        write_swc(os.path.join(folder, "right.swc"), c["right"].fields, "small_pairs.py %d: right" % c["seed"])
    for stale in (out, report):
        if os.path.exists(stale):
            os.remove(stale)
    cmd = [a.treepair, "-r", "--quiet", "--seed", "1", "--threads", "1", "-t", fixed, "-s", moving, "-o", out,
           "--report", report, "--model", c["model"]] + c["args"]
    p = subprocess.run(cmd, capture_output=True, text=True, check=False)
    row = {k: c[k] for k in ("seed", "kind", "size", "family", "neuron", "jitter", "model")}
    row["status"] = p.returncode
    try:
        with open(report) as fh:
            score = json.load(fh).get("score") or {}
    except (OSError, ValueError):
        score = {}
    row["verdict"] = score.get("verdict")
    row["score"] = score
    row["right_placement"] = False
    if p.returncode == 0 and os.path.exists(out) and c["right"] is not None:
        share = rp.rms_at(out, c["right"]) / c["right"].diagonal()
        row["rms_share"] = share
        row["right_placement"] = share <= rp.RIGHT_SHARE
    return row


def table(rows):
    print("| kind | family | placement | cases | " + " | ".join(VERDICTS) + " | placed share |")
    print("|---|---|---|---:|" + "---:|" * len(VERDICTS) + "---:|")
    for kind in KINDS:
        for fam in ("20-60", "5-30"):
            for right in (True, False):
                sel = [r for r in rows if r["kind"] == kind and r["family"] == fam and r["right_placement"] == right]
                if not sel:
                    continue
                cnt = [sum(1 for r in sel if r["verdict"] == v) for v in VERDICTS]
                placed = cnt[0] + cnt[1]
                print("| %s | %s | %s | %d | %s | %.0f %% |" % (kind, fam, "right" if right else "wrong", len(sel),
                                                               " | ".join(str(x) for x in cnt),
                                                               100.0 * placed / len(sel)))
    right = [r for r in rows if r["right_placement"]]
    placed = sum(1 for r in right if r["verdict"] in ("good", "aligned"))
    wrong = [r for r in rows if not r["right_placement"] and r["verdict"] in ("good", "aligned")]
    print()
    print("right placements good or aligned: %d of %d (%.1f %%); wrong placements good or aligned: %d" %
          (placed, len(right), 100.0 * placed / max(1, len(right)), len(wrong)))
    for r in wrong:
        print("WRONG %s: seed %d %s %s %d nodes %s, similarity %s" % (
            r["verdict"], r["seed"], r["kind"], r["neuron"], r["size"], r["model"],
            (r["score"].get("similarity") or {}).get("value")))
    return len(wrong) == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", required=True)
    ap.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data", "swc"))
    ap.add_argument("--first-seed", type=int, default=0)
    ap.add_argument("--cases", type=int, default=400)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "small_pairs"))
    ap.add_argument("--json", help="write every case's row here")
    ap.add_argument("--rows", help="no runs: the table of an earlier --json")
    a = ap.parse_args()
    if a.rows:
        with open(a.rows) as fh:
            rows = json.load(fh)
    else:
        a.treepair = os.path.abspath(a.treepair)
        cases = [make_case(a, s) for s in range(a.first_seed, a.first_seed + a.cases)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            rows = list(pool.map(lambda c: run(a, c), cases))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(rows, fh, indent=1)
    return 0 if table(rows) else 1


if __name__ == "__main__":
    sys.exit(main())
