#!/usr/bin/env python3
"""score.py TRUTH.swc RESULT.swc [--fixed FIXED.swc] [--json]

How far a registered tree lies from its truth: the distance of each truth node
to the RESULT node of the same number, summarized as

  rms=R median=M n=N rms_rel=R/D median_rel=M/D diag=D p90=Q max=X missing=K

D is the bounding-box diagonal of the fixed tree (FIXED.swc, else fixed.swc
next to TRUTH, else TRUTH); K counts truth nodes that RESULT lacks (left out).
A repeated node number counts at its first line. Exit status 1 when no node
pairs up. Standard library only.
"""
import argparse
import json
import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swctools import read_swc  # noqa: E402


def diagonal(nodes):
    if not nodes:
        return 0.0
    lo = [min(f[2 + k] for f in nodes) for k in range(3)]
    hi = [max(f[2 + k] for f in nodes) for k in range(3)]
    return math.dist(lo, hi)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("truth")
    ap.add_argument("result")
    ap.add_argument("--fixed")
    ap.add_argument("--json", action="store_true", help="one JSON object instead of the line")
    a = ap.parse_args()
    truth, result = read_swc(a.truth), read_swc(a.result)
    fixed = a.fixed
    if fixed is None:
        beside = os.path.join(os.path.dirname(os.path.abspath(a.truth)), "fixed.swc")
        fixed = beside if os.path.exists(beside) else a.truth
    diag = diagonal(read_swc(fixed))

    at = {}
    for f in result:
        at.setdefault(f[0], f[2:5])
    dist, missing = [], 0
    for f in truth:
        if f[0] in at:
            dist.append(math.dist(f[2:5], at[f[0]]))
        else:
            missing += 1
    if not dist:
        print("rms=nan median=nan n=0 missing=%d" % missing)
        return 1
    dist.sort()
    n = len(dist)
    rms = math.sqrt(sum(d * d for d in dist) / n)
    median = dist[n // 2] if n % 2 else (dist[n // 2 - 1] + dist[n // 2]) / 2
    rel = (lambda v: v / diag) if diag else (lambda v: float("nan"))
    out = {"rms": rms, "median": median, "n": n, "rms_rel": rel(rms), "median_rel": rel(median), "diag": diag,
           "p90": dist[min(n - 1, math.ceil(0.9 * n) - 1)], "max": dist[-1], "missing": missing}
    if a.json:
        print(json.dumps(out))
    else:
        print("rms=%.4g median=%.4g n=%d rms_rel=%.4g median_rel=%.4g diag=%.4g p90=%.4g max=%.4g missing=%d"
              % (rms, median, n, out["rms_rel"], out["median_rel"], diag, out["p90"], out["max"], missing))
    return 0


if __name__ == "__main__":
    sys.exit(main())
