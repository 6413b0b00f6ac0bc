#!/usr/bin/env python3
"""report_verdict.py --treepair EXE --make-pair MAKE_PAIR.py [options]

Checks the verdict of `treepair --report` on cases with a known answer.

Registered copies: each neuron (thinned to about --nodes nodes) moved by a
random affine map with Gaussian jitter (--jitter mean edge lengths per axis)
and a share of its nodes dropped, built by the case builder given with
--make-pair (SRC OUTDIR --seed S --jitter J --dropout P [--dropout-mode M]).
These are registered with -r; a case is at the floor when the RMS error of
the output against truth.swc is at most 1.05 times the jitter floor. Every
such case must be judged good.

Unrelated pairs: every neuron registered onto every other one (thinned
alike). None may be judged good.

Prints one row per case (verdict, the shares of moved and fixed nodes close
to the other tree, the median moved-to-fixed distance in mean edge lengths)
and a summary; exit status 0 when both rules hold.
Standard library only.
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swctools import read_swc_fields as read_swc, thinned, write_swc  # noqa: E402

DEFAULT_NEURONS = [
    "neocortex_rat_c010398b.swc",
    "pyramidal_rat_ca1_a.swc",
    "pyramidal_rat_ca1_b.swc",
    "flywire_fly_unsorted.swc",
    "entorhinal_ec3_a.swc",
    "entorhinal_ec3_b_large.swc",
]
FLOOR_RATIO = 1.05  # an RMS at most this times the floor is at the floor


def xyz(f):
    return [float(f[2]), float(f[3]), float(f[4])]


def rms_error(truth_path, result_path):
    res = {int(f[0]): xyz(f) for f in read_swc(result_path)}
    d = [math.dist(xyz(f), res[int(f[0])]) for f in read_swc(truth_path) if int(f[0]) in res]
    return math.sqrt(sum(v * v for v in d) / len(d)) if d else float("nan")


def register(a, fixed, moving, outdir):
    out = os.path.join(outdir, "out.swc")
    report = os.path.join(outdir, "report.json")
    env = dict(os.environ, TREEPAIR_SEED="1")
    with open(os.path.join(outdir, "treepair.log"), "w") as log:
        subprocess.run([a.treepair, "-r", "-t", fixed, "-s", moving, "-o", out, "--report", report],
                       stdout=log, stderr=subprocess.STDOUT, env=env, check=False)
    with open(report) as fh:
        return out, json.load(fh)


def score_row(rep):
    s = rep["score"]
    if "moved_close" not in s:
        return {"verdict": s["verdict"], "moved_close": float("nan"), "fixed_close": float("nan"),
                "median": float("nan")}
    return {"verdict": s["verdict"], "moved_close": s["moved_close"], "fixed_close": s["fixed_close"],
            "median": s["moved_to_fixed"]["median"]}


def truth_case(a, name, src, dropout, mode, seed):
    case = os.path.join(a.work, "%s_%s%02d_s%d" % (os.path.splitext(name)[0], mode, int(round(dropout * 100)), seed))
    subprocess.run([a.python, a.make_pair, src, case, "--seed", str(seed), "--jitter", str(a.jitter),
                    "--dropout", str(dropout), "--dropout-mode", mode], capture_output=True, check=True)
    with open(os.path.join(case, "pair.json")) as fh:
        floor = json.load(fh)["jitter_floor_rms"]
    out, rep = register(a, os.path.join(case, "fixed.swc"), os.path.join(case, "moving.swc"), case)
    row = {"case": os.path.basename(case), "ratio": rms_error(os.path.join(case, "truth.swc"), out) / floor}
    row.update(score_row(rep))
    return row


def unrelated_case(a, fixed_name, fixed, moving_name, moving):
    case = os.path.join(a.work, "unrelated_%s__%s" % (os.path.splitext(fixed_name)[0], os.path.splitext(moving_name)[0]))
    os.makedirs(case, exist_ok=True)
    _, rep = register(a, fixed, moving, case)
    row = {"case": os.path.basename(case), "ratio": float("nan")}
    row.update(score_row(rep))
    return row


def print_rows(title, rows):
    print("%s\n\n| case | RMS/floor | verdict | moved close | fixed close | median (edges) |" % title)
    print("|---|---:|---|---:|---:|---:|")
    for r in rows:
        print("| %s | %.3f | %s | %.3f | %.3f | %.3f |" % (r["case"], r["ratio"], r["verdict"], r["moved_close"],
                                                         r["fixed_close"], r["median"]))
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", required=True)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--make-pair", default=os.path.join(here, "make_pair.py"), help="the case builder")
    ap.add_argument("--data", default=os.path.join(here, "..", "tests", "data", "real"))
    ap.add_argument("--neurons", default=",".join(DEFAULT_NEURONS))
    ap.add_argument("--nodes", type=int, default=1500)
    ap.add_argument("--jitter", type=float, default=0.05)
    ap.add_argument("--dropouts", default="0:thin,0.1:thin,0.3:thin,0.5:trim",
                    help="share:mode pairs (thin or trim)")
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "report_verdict_cases"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable)
    a = ap.parse_args()
    a.treepair = os.path.abspath(a.treepair)
    os.makedirs(a.work, exist_ok=True)

    srcs = []
    for name in a.neurons.split(","):
        src = os.path.join(a.work, "src_" + name)
        write_swc(src, thinned(read_swc(os.path.join(a.data, name)), a.nodes), "thinned " + name)
        srcs.append((name, src))
    dropouts = [(float(v.split(":")[0]), v.split(":")[1]) for v in a.dropouts.split(",")]
    seeds = [int(v) for v in a.seeds.split(",")]

    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        truth = list(pool.map(lambda j: truth_case(a, *j),
                              [(n, s, d, m, seed) for n, s in srcs for d, m in dropouts for seed in seeds]))
        unrelated = list(pool.map(lambda j: unrelated_case(a, *j),
                                  [(n1, s1, n2, s2) for n1, s1 in srcs for n2, s2 in srcs if n1 != n2]))

    print_rows("Registered copies (-r)", truth)
    print_rows("Unrelated pairs (-r)", unrelated)
    at_floor = [r for r in truth if r["ratio"] <= FLOOR_RATIO]
    missed = [r for r in at_floor if r["verdict"] != "good"]
    off_floor = [r for r in truth if not r["ratio"] <= FLOOR_RATIO]
    false_good = [r for r in unrelated if r["verdict"] == "good"]
    print("copies at the floor: %d of %d, judged good: %d (%s)" % (
        len(at_floor), len(truth), len(at_floor) - len(missed), "ok" if not missed else "MISSED"))
    print("copies off the floor: %d, judged good: %d" % (
        len(off_floor), sum(1 for r in off_floor if r["verdict"] == "good")))
    print("unrelated pairs: %d, judged good: %d (%s); failed: %d, doubtful: %d" % (
        len(unrelated), len(false_good), "ok" if not false_good else "MISSED",
        sum(1 for r in unrelated if r["verdict"] == "failed"), sum(1 for r in unrelated if r["verdict"] == "doubtful")))
    return 0 if not missed and not false_good else 1


if __name__ == "__main__":
    sys.exit(main())
