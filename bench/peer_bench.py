#!/usr/bin/env python3
"""peer_bench.py [--treepair PATH] [--data DIR] [--sizes N,N,...] [--small] [--reps R]
                [--cores LIST] [--threads T] [--json OUT] [--workdir DIR]

treepair -r side by side with a peer, Open3D's documented global
registration recipe (peer_open3d.py, its parameters stated there and the
same for every case), on the same truth-known pairs: both pinned to the same
cores (taskset -c LIST, default 0,1) with the same thread count (treepair's
MORPH_THREADS, Open3D's OMP_NUM_THREADS; default 2), run alternately R times
per case (default 3), medians reported.

Cases (make_pair.py over the shared neurons in --data; jitter 0.05 mean edge
lengths, any rotation, TREEPAIR_SEED=1):
  per size N in --sizes (default 300,10000,100000,1000000): entorhinal_ec3_a
  spaced evenly down to N nodes, or densified up to N (densify_swc.py's
  densified), then
    affine  an affine truth, 10 % thinned            treepair -r
    rigid   a rigid truth, 20 % trimmed (partial)    treepair -r --model rigid
  above 3,000 nodes treepair matches samples of 800 (its default under -r);
  --small: 20 hard small cases, four neurons spaced to 30, 60, 100, 200 and
  300 nodes, affine truths 30 % thinned or 40 % trimmed (alternately).

Printed per case: the median wall time of each (process start included; for
the peer also its steps alone, without Python's start and the import), peak
memory (maximum resident set size), RMS distance to the truth over the jitter
floor (score.py), and the time ratio treepair / peer. Needs numpy, GNU time
(the peak memory) and, for the peer, Open3D (python3-open3d): optional bench
dependencies.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import swctools  # noqa: E402

DEFAULT_TREEPAIR = os.path.join(ROOT, "build", "treepair", "treepair")
DEFAULT_DATA = os.path.join("..", "shared", "data", "swc")
LARGE_SOURCE = "entorhinal_ec3_a.swc"
SMALL_SOURCES = ["neocortex_rat_c010398b.swc", "pyramidal_rat_ca1_a.swc", "da1_pn_fly_a.swc",
                 "flywire_fly_unsorted.swc"]
SMALL_SIZES = [30, 60, 100, 200, 300]
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def sized(nodes, n):
    return swctools.evenly_spaced(nodes, n) if n <= len(nodes) else swctools.densified(nodes, n)


def timed(cmd, env, log):
    # GNU time measures the peak memory: a child forked from this process
    # would count the trees this process holds.
    start = time.monotonic()
    with open(log, "w") as out:
        code = subprocess.run(["/usr/bin/time", "-o", log + ".rss", "-f", "%M"] + cmd, stdout=out,
                              stderr=subprocess.STDOUT, env=env).returncode
    wall = time.monotonic() - start
    with open(log + ".rss") as fh:
        peak = float(fh.read().split()[-1]) / 1024.0
    return wall, peak, code


def ratio_to_floor(case, out):
    if not os.path.exists(out):
        return float("nan")
    score = subprocess.run([PYTHON, os.path.join(BENCH, "score.py"), os.path.join(case, "truth.swc"), out,
                            "--json"], capture_output=True, text=True)
    if score.returncode != 0:
        return float("nan")
    with open(os.path.join(case, "pair.json")) as fh:
        floor = json.load(fh)["jitter_floor_rms"]
    return json.loads(score.stdout)["rms"] / floor


def make_case(workdir, name, nodes, size, seed, pair_args):
    case = os.path.join(workdir, name)
    os.makedirs(case, exist_ok=True)
    src = os.path.join(case, "src.swc")
    swctools.write_swc(src, sized(nodes, size), "%s at about %d nodes" % (name, size))
    subprocess.run([PYTHON, os.path.join(BENCH, "make_pair.py"), src, case, "--seed", str(seed), "--jitter",
                    "0.05"] + pair_args, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(case, "pair.json")) as fh:
        meta = json.load(fh)
    return {"name": name, "dir": case, "model": "rigid" if "--aniso" in pair_args else "affine",
            "fixed": meta["n_fixed"], "moving": meta["n_moving"]}


def run_case(case, a):
    pin = ["taskset", "-c", a.cores]
    tp_env = dict(os.environ, TREEPAIR_SEED="1", MORPH_THREADS=str(a.threads))
    peer_env = dict(os.environ, OMP_NUM_THREADS=str(a.threads))
    fixed, moving = os.path.join(case["dir"], "fixed.swc"), os.path.join(case["dir"], "moving.swc")
    tp_out, peer_out = os.path.join(case["dir"], "treepair.swc"), os.path.join(case["dir"], "peer.swc")
    model = ["--model", "rigid"] if case["model"] == "rigid" else []
    runs = {"treepair": [], "peer": [], "peer_steps": []}
    for _ in range(a.reps):
        wall, peak, code = timed(pin + [a.treepair, "-t", fixed, "-s", moving, "-o", tp_out, "-r"] + model,
                                 tp_env, tp_out + ".log")
        runs["treepair"].append((wall, peak, code))
        wall, peak, code = timed(pin + [PYTHON, os.path.join(BENCH, "peer_open3d.py"), fixed, moving, peer_out,
                                        "--model", case["model"]], peer_env, peer_out + ".log")
        runs["peer"].append((wall, peak, code))
        steps = float("nan")
        if code == 0:
            with open(peer_out + ".log") as fh:
                lines = [line for line in fh if line.startswith("{")]
            steps = sum(json.loads(lines[-1])["times"].values())
        runs["peer_steps"].append(steps)
    row = dict(case)
    row.pop("dir")
    for who, out in (("treepair", tp_out), ("peer", peer_out)):
        row[who] = {"wall": statistics.median(r[0] for r in runs[who]),
                    "peak_mb": max(r[1] for r in runs[who]), "exit": max(r[2] for r in runs[who]),
                    "rms_floor": ratio_to_floor(case["dir"], out)}
    row["peer"]["steps"] = statistics.median(runs["peer_steps"])
    row["ratio"] = row["treepair"]["wall"] / row["peer"]["wall"]
    row["ratio_steps"] = row["treepair"]["wall"] / row["peer"]["steps"]
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", default=DEFAULT_TREEPAIR)
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of the shared neurons")
    ap.add_argument("--sizes", default="300,10000,100000,1000000")
    ap.add_argument("--small", action="store_true", help="the 20 small hard cases too")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--json", help="write the rows here")
    ap.add_argument("--workdir", help="keep the pairs and outputs here (default: a temporary folder)")
    a = ap.parse_args()
    if not os.access(a.treepair, os.X_OK):
        sys.exit("peer_bench: no program at %s (build it, or pass --treepair)" % a.treepair)
    if subprocess.run([PYTHON, "-c", "import open3d"], capture_output=True).returncode != 0:
        sys.exit("peer_bench: the peer needs Open3D: apt-get install python3-open3d")
    if not os.path.exists(os.path.join(a.data, LARGE_SOURCE)):
        sys.exit("peer_bench: no %s in %s (pass --data)" % (LARGE_SOURCE, a.data))
    tmp = None
    workdir = a.workdir
    if workdir:
        os.makedirs(workdir, exist_ok=True)
    else:
        tmp = tempfile.TemporaryDirectory(prefix="peer_bench_")
        workdir = tmp.name

    cases = []
    large = swctools.read_swc_fields(os.path.join(a.data, LARGE_SOURCE))
    for n in [int(s) for s in a.sizes.split(",") if s]:
        cases.append(make_case(workdir, "affine_%d" % n, large, n, 1, ["--dropout", "0.1"]))
        cases.append(make_case(workdir, "rigid_%d" % n, large, n, 2,
                               ["--aniso", "1", "--shear", "0", "--dropout", "0.2", "--dropout-mode", "trim"]))
    if a.small:
        k = 0
        for source in SMALL_SOURCES:
            nodes = swctools.read_swc_fields(os.path.join(a.data, source))
            for n in SMALL_SIZES:
                mode = ["--dropout", "0.3"] if k % 2 == 0 else ["--dropout", "0.4", "--dropout-mode", "trim"]
                cases.append(make_case(workdir, "small_%02d_%s_%d" % (k + 1, source.split("_")[0], n), nodes, n,
                                       100 + k, mode))
                k += 1

    print("treepair -r: %s; peer: Open3D (peer_open3d.py); taskset -c %s, %d threads, median of %d" %
          (a.treepair, a.cores, a.threads, a.reps))
    print("%-26s %15s | %8s %8s %9s | %8s %8s %8s %9s | %6s %6s" %
          ("case", "fixed/moving", "tp s", "tp MB", "tp rms/f", "peer s", "steps s", "peer MB", "peer rms/f",
           "ratio", "/steps"))
    rows = []
    for case in cases:
        row = run_case(case, a)
        rows.append(row)
        tp, peer = row["treepair"], row["peer"]
        print("%-26s %15s | %8.3f %8.1f %9.4f | %8.3f %8.3f %8.1f %9.4f | %6.2f %6.2f" %
              (row["name"], "%d/%d" % (row["fixed"], row["moving"]), tp["wall"], tp["peak_mb"], tp["rms_floor"],
               peer["wall"], peer["steps"], peer["peak_mb"], peer["rms_floor"], row["ratio"], row["ratio_steps"]),
              flush=True)
    small = [r for r in rows if r["name"].startswith("small_")]
    if small:
        for who in ("treepair", "peer"):
            within = sum(1 for r in small if r[who]["rms_floor"] <= 1.1)
            print("small cases, %s: median %.3f s per case, %d of %d within 1.1 times the floor" %
                  (who, statistics.median(r[who]["wall"] for r in small), within, len(small)))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(rows, fh, indent=1)
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
