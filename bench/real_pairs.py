#!/usr/bin/env python3
"""real_pairs.py --treepair EXE [--quick] [options]

How often `treepair -r` puts a moving tree where it belongs when the two
trees are not copies of one another, and what the verdict says about it.

The three DA1 projection neurons of the data folder (da1_pn_fly_a, _b and
_two_roots) were traced in one brain, so they share one frame: for each
ordered pair, the moving neuron as read is already at its right place. The
families of cases (each case knows the right place of every moving node):

  as-read     each ordered DA1 pair as read (fixed one neuron, moving another)
  rigid       the same, the moving neuron moved by a random rigid map
  affine      the same, moved by a random affine map (scales in [1/1.15, 1.15],
              shear up to 0.1)
  variant     a neuron against a variant of itself (a smooth random warp of
              about 3 % of its extent less its affine part, leaves trimmed
              away, branches grown,
              jitter of 0.05 mean edge lengths), moved by a random rigid map:
              one shape, a different tracing
  z-squash    a DA1 neuron squashed to 0.25-1 along a random direction (as
              imaging squashes z), moved by a random rigid map, onto itself
              (even seeds) or another DA1 neuron (odd seeds)
  symmetric   a neuron's subtree and its copy turned 180 degrees about an axis
              through the root, joined at the root (exactly symmetric), moved
              by a random rigid map; its twin placement is as good as the truth
  near-sym    the same with the copy jittered and 10 % of it trimmed
  small       5 to 30 nodes sampled from a neuron, moved by a random affine
              or rigid map, jitter up to 0.15 mean edge lengths
  trimmed     a DA1 neuron whose template keeps 20 to 80 % of it (leaves cut)
              or lacks one subtree, the whole neuron moved by a random map
  units       a DA1 pair moved by a rigid map, both trees in nanometres,
              micrometres, millimetres or metres (the files' voxels are 8 nm)
  unrelated   two neurons of different types, moved by a random rigid map
              (no right placement: only the verdicts count)

Each family runs with the default model and, where a rigid map can reach the
right place, with --model rigid too. A placement is right when the RMS
distance of the moved nodes from their right places is at most 3 % of the
extent (the bounding-box diagonal of the moving tree at its right place); in
the symmetric families a result at the twin place is counted apart. "Farther"
counts results that lie farther from the fixed tree than the moving tree as
read: the median of the nearest-node distances of both trees (both
directions pooled) grew by more than 0.1 %. The verdict columns count the
report's outcomes, "ambiguous" the reports whose search found an ambiguous
placement.

--quick runs one to four cases per family (82 runs, a few minutes on four
cores); the full run (272) more seeds and more neurons. Sampled to 1,500
nodes in file order, the DA1 pairs lose what tells their right placement
from a turned one (both score alike), so both runs take them whole. --args passes more options to every treepair run (for
example "--local"); --json keeps every case's figures, verdict and the
report's score and search records; --families runs some families only.
Runs are `treepair -r --seed 1 --threads 1` (--threads changes it).
Needs numpy (python3-numpy); reuses make_pair.py and swctools.py.
"""
import argparse
import concurrent.futures
import json
import math
import os
import shlex
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# make_pair re-runs the script under Debian's python3 when this one lacks numpy.
from make_pair import dropped, parent_indices, rotation  # noqa: E402
from swctools import evenly_spaced, read_swc, read_swc_fields, write_swc  # noqa: E402
import numpy as np  # noqa: E402

DA1 = ["da1_pn_fly_a.swc", "da1_pn_fly_b.swc", "da1_pn_fly_two_roots.swc"]
OTHERS = ["pyramidal_rat_ca1_a.swc", "neocortex_rat_c010398b.swc", "entorhinal_ec3_a.swc",
          "flywire_fly_unsorted.swc"]
RIGHT_SHARE = 0.03      # a placement is right within this share of the extent (RMS)
FARTHER_SLACK = 1.001   # "farther apart" beyond rounding of the refinement
VARIANT_NODES = 1500    # variants and others are sampled to this many nodes
SYMMETRIC_HALF = 300    # nodes of the symmetric trees' half
SMALL_SIZES = [5, 9, 15, 20, 30]
UNIT_SCALES = [("nm", 8.0), ("um", 8e-3), ("mm", 8e-6), ("m", 8e-9)]
AFFINE_ANISO = 1.15     # make_pair.py's defaults
AFFINE_SHEAR = 0.1
TARGET_RIGHT = 0.95


class Tree:
    """Node lines as fields, with the points as an array."""

    def __init__(self, fields):
        self.fields = [list(f) for f in fields]
        self.points = np.array([[float(v) for v in f[2:5]] for f in fields])

    def with_points(self, points):
        t = Tree(self.fields)
        t.points = np.array(points, dtype=float)
        for f, p in zip(t.fields, t.points):
            # Text at nine digits: write_swc's four decimals would lose trees in metres.
            f[2:5] = ["%.9g" % v for v in p]
        return t

    def ids(self):
        return [int(f[0]) for f in self.fields]

    def diagonal(self):
        return float(np.linalg.norm(self.points.max(axis=0) - self.points.min(axis=0)))

    def mean_edge(self):
        parents = parent_indices(self.fields)
        e = [np.linalg.norm(self.points[i] - self.points[p]) for i, p in enumerate(parents) if p >= 0]
        return float(np.mean(e)) if e else 1.0

    def kept(self, keep):
        """The nodes with keep[i], each hung on its nearest kept ancestor."""
        parents = parent_indices(self.fields)
        out = []
        for i, f in enumerate(self.fields):
            if not keep[i]:
                continue
            p = parents[i]
            while p >= 0 and not keep[p]:
                p = parents[p]
            g = list(f)
            g[6] = self.fields[p][0] if p >= 0 else "-1"
            out.append(g)
        return Tree(out)


def load(a, name, nodes=0):
    fields = read_swc_fields(os.path.join(a.data, name))
    if nodes and len(fields) > nodes:
        fields = evenly_spaced(fields, nodes)
    return Tree(fields)


def random_rigid(rng, diag):
    return rotation(rng, 180.0), rng.uniform(-1, 1, size=3) * diag


def random_affine(rng, diag):
    r = rotation(rng, 180.0)
    scales = np.exp(rng.uniform(-math.log(AFFINE_ANISO), math.log(AFFINE_ANISO), size=3))
    shear = np.eye(3)
    shear[0, 1], shear[0, 2], shear[1, 2] = rng.uniform(-AFFINE_SHEAR, AFFINE_SHEAR, size=3)
    return r @ np.diag(scales) @ shear, rng.uniform(-1, 1, size=3) * diag


def moved(tree, linear, shift):
    c = tree.points.mean(axis=0)
    return tree.with_points((tree.points - c) @ linear.T + c + shift)


def warped(rng, tree):
    """A smooth random displacement of about 3 % of the extent."""
    diag = tree.diagonal()
    lo, hi = tree.points.min(axis=0), tree.points.max(axis=0)
    shift = np.zeros_like(tree.points)
    for _ in range(4):
        centre = rng.uniform(lo, hi)
        amp = rng.normal(size=3) * 0.03 * diag / math.sqrt(3)
        w = np.exp(-np.sum((tree.points - centre) ** 2, axis=1) / (2 * (0.3 * diag) ** 2))
        shift += w[:, None] * amp
    # Without its affine part, so that the variant's best affine or rigid
    # placement on the neuron is where it was made.
    h = np.hstack([tree.points, np.ones((len(tree.points), 1))])
    shift -= h @ np.linalg.lstsq(h, shift, rcond=None)[0]
    return tree.with_points(tree.points + shift)


def grown(rng, tree, branches, length):
    """The tree with random persistent walks grown from random nodes."""
    step = tree.mean_edge()
    fields = [list(f) for f in tree.fields]
    points = list(tree.points)
    next_id = max(tree.ids()) + 1
    for _ in range(branches):
        i = int(rng.integers(len(fields)))
        parent, p = fields[i][0], np.array(points[i])
        heading = rng.normal(size=3)
        for _ in range(length):
            heading = heading / np.linalg.norm(heading) + 0.3 * rng.normal(size=3)
            p = p + step * heading / np.linalg.norm(heading)
            fields.append([str(next_id), fields[i][1], p[0], p[1], p[2], fields[i][5], str(parent)])
            points.append(p)
            parent, next_id = str(next_id), next_id + 1
    return Tree(fields).with_points(points)


def jittered(rng, tree, share):
    return tree.with_points(tree.points + rng.normal(scale=share * tree.mean_edge(), size=tree.points.shape))


def trimmed(rng, tree, share):
    gone = dropped(rng, parent_indices(tree.fields), share, "trim")
    return tree.kept([not g for g in gone])


def subtree_cut(rng, tree):
    """The tree without one subtree of 10 to 40 % of its nodes (when one exists)."""
    parents = parent_indices(tree.fields)
    n = len(parents)
    size = [1] * n
    order = sorted(range(n), key=lambda i: -depth_of(parents, i))
    for i in order:
        if parents[i] >= 0:
            size[parents[i]] += size[i]
    fits = [i for i in range(n) if parents[i] >= 0 and 0.1 * n <= size[i] <= 0.4 * n]
    if not fits:
        return tree
    top = fits[int(rng.integers(len(fits)))]
    keep = []
    for i in range(n):
        j, inside = i, False
        while j >= 0:
            if j == top:
                inside = True
                break
            j = parents[j]
        keep.append(not inside)
    return tree.kept(keep)


def depth_of(parents, i):
    d = 0
    while parents[i] >= 0 and d <= len(parents):
        i, d = parents[i], d + 1
    return d


def symmetric(rng, half, near):
    """half and its copy turned 180 degrees about a random axis through its
    first root, joined there; near: the copy jittered and 10 % trimmed."""
    parents = parent_indices(half.fields)
    root = next(i for i, p in enumerate(parents) if p < 0)
    centre = half.points[root]
    u = rng.normal(size=3)
    u /= np.linalg.norm(u)
    turn = 2 * np.outer(u, u) - np.eye(3)
    copy = half.with_points((half.points - centre) @ turn.T + centre)
    if near:
        copy = trimmed(rng, jittered(rng, copy, 0.1), 0.1)
    offset = max(half.ids())
    root_id = half.fields[root][0]
    fields = [list(f) for f in half.fields]
    points = list(half.points)
    for f, p in zip(copy.fields, copy.points):
        if f[0] == root_id:
            continue
        g = list(f)
        g[0] = str(int(f[0]) + offset)
        g[6] = root_id if f[6] == root_id or int(f[6]) < 0 else str(int(f[6]) + offset)
        fields.append(g)
        points.append(p)
    return Tree(fields).with_points(points), turn, centre


def nearest(a, b):
    """Each point of a's distance to the nearest point of b."""
    out = np.empty(len(a))
    for s in range(0, len(a), 512):
        d = np.sum((a[s:s + 512, None, :] - b[None, :, :]) ** 2, axis=2)
        out[s:s + 512] = np.sqrt(d.min(axis=1))
    return out


def apart(a, b):
    """Median of both trees' nearest-node distances, both directions pooled."""
    return float(np.median(np.concatenate([nearest(a, b), nearest(b, a)])))


# ---- the cases ----

def case(family, cid, fixed, moving, right, model, twin=None, extra=None):
    return {"family": family, "id": "%s_%s_%s" % (family, cid, model), "fixed": fixed, "moving": moving,
            "right": right, "twin": twin, "model": model, "extra": extra or {}}


def both_models(family, cid, fixed, moving, right, **kw):
    return [case(family, cid, fixed, moving, right, m, **kw) for m in ("affine", "rigid")]


def case_list(a):
    da1 = {n: load(a, n) for n in DA1}
    pairs = [(f, m) for f in DA1 for m in DA1 if f != m]
    seeds = 1 if a.quick else 4
    cases = []
    short = {n: n.replace("da1_pn_fly_", "").replace(".swc", "").split("_")[0] for n in DA1 + OTHERS}
    for f, m in pairs:
        tag = "%s_on_%s" % (short[m], short[f])
        cases += both_models("as-read", tag, da1[f], da1[m], da1[m])
        for s in range(seeds):
            rng = np.random.default_rng(100 + 7 * s + DA1.index(f) * 3 + DA1.index(m))
            cases += both_models("rigid", "%s_s%d" % (tag, s), da1[f],
                                 moved(da1[m], *random_rigid(rng, da1[m].diagonal())), da1[m])
            cases.append(case("affine", "%s_s%d" % (tag, s), da1[f],
                              moved(da1[m], *random_affine(rng, da1[m].diagonal())), da1[m], "affine"))
    variant_sources = DA1 + ([] if a.quick else OTHERS[:3])
    for k, name in enumerate(variant_sources):
        base = da1[name] if name in da1 else load(a, name, VARIANT_NODES)
        for s in range(1 if a.quick else 2):
            rng = np.random.default_rng(200 + 10 * k + s)
            v = jittered(rng, grown(rng, trimmed(rng, warped(rng, base), 0.1), 4, 12), 0.05)
            cases += both_models("variant", "%s_s%d" % (short[name], s), base,
                                 moved(v, *random_rigid(rng, v.diagonal())), v)
    for s in range(4 if a.quick else 18):
        rng = np.random.default_rng(300 + s)
        m = DA1[s % 3]
        f = m if s % 2 == 0 else DA1[(s + 1) % 3]
        u = rng.normal(size=3)
        u /= np.linalg.norm(u)
        factor = rng.uniform(0.25, 1.0)
        squash = np.eye(3) - (1 - factor) * np.outer(u, u)
        src = jittered(rng, da1[m], 0.05) if f == m else da1[m]
        r, shift = random_rigid(rng, src.diagonal())
        cases.append(case("z-squash", "%s_on_%s_s%d" % (short[m], short[f], s), da1[f],
                          moved(src, r @ squash, shift), src, "affine", extra={"squash": factor}))
    sym_sources = DA1 + OTHERS[:3]
    for s in range(3 if a.quick else 12):
        for near in (False, True):
            rng = np.random.default_rng(400 + s + 50 * near)
            half = load(a, sym_sources[s % len(sym_sources)], SYMMETRIC_HALF)
            tree, turn, centre = symmetric(rng, half, near)
            twin = tree.with_points((tree.points - centre) @ turn.T + centre)
            family = "near-sym" if near else "symmetric"
            cid = "%s_s%d" % (short[sym_sources[s % len(sym_sources)]], s)
            cases += both_models(family, cid, tree, moved(tree, *random_rigid(rng, tree.diagonal())), tree, twin=twin)
    for s in range(10 if a.quick else 40):
        rng = np.random.default_rng(500 + s)
        size = SMALL_SIZES[s % len(SMALL_SIZES)]
        name = (DA1 + OTHERS)[s % 7]
        src = load(a, name, size)
        j = jittered(rng, src, rng.uniform(0.0, 0.15))
        rigid = s % 2 == 1
        mover = random_rigid if rigid else random_affine
        cases.append(case("small", "n%d_%s_s%d" % (size, short[name], s), src,
                          moved(j, *mover(rng, src.diagonal())), j, "rigid" if rigid else "affine"))
    for s in range(3 if a.quick else 15):
        rng = np.random.default_rng(600 + s)
        name = DA1[s % 3]
        whole = da1[name]
        keep = [0.8, 0.6, 0.4, 0.2, None][s % 5]
        template = subtree_cut(rng, whole) if keep is None else trimmed(rng, whole, 1 - keep)
        cid = "%s_%s_s%d" % (short[name], "cut" if keep is None else "keep%d" % round(keep * 100), s)
        cases += both_models("trimmed", cid, template, moved(whole, *random_rigid(rng, whole.diagonal())), whole)
    for k, (unit, factor) in enumerate(UNIT_SCALES):
        for s in range(1 if a.quick else 2):
            rng = np.random.default_rng(700 + 10 * k + s)
            f, m = pairs[(k + 3 * s) % len(pairs)]
            fx, mv = da1[f].with_points(da1[f].points * factor), da1[m].with_points(da1[m].points * factor)
            cases += both_models("units", "%s_%s_on_%s_s%d" % (unit, short[m], short[f], s), fx,
                                 moved(mv, *random_rigid(rng, mv.diagonal())), mv)
    unrelated = [(DA1[0], OTHERS[0]), (OTHERS[1], DA1[1]), (OTHERS[2], OTHERS[0]), (OTHERS[3], DA1[2]),
                 (OTHERS[0], OTHERS[3]), (DA1[2], OTHERS[1])]
    for s, (f, m) in enumerate(unrelated[:3 if a.quick else 6]):
        rng = np.random.default_rng(800 + s)
        fx, mv = load(a, f, VARIANT_NODES), load(a, m, VARIANT_NODES)
        cases += both_models("unrelated", "%s_on_%s" % (short[m], short[f]), fx,
                             moved(mv, *random_rigid(rng, mv.diagonal())), None)
    return cases


# ---- running and judging ----

def rms_at(result, right):
    """RMS distance of the result's nodes from their right places, by node number."""
    at = {}
    for f in read_swc(result):
        at.setdefault(f[0], f[2:5])
    d2 = [np.sum((np.array(at[i]) - p) ** 2) for i, p in zip(right.ids(), right.points) if i in at]
    return math.sqrt(sum(d2) / len(d2)) if d2 else float("nan")


def run_case(a, c):
    folder = os.path.join(a.work, c["id"])
    os.makedirs(folder, exist_ok=True)
    fixed, moving = os.path.join(folder, "fixed.swc"), os.path.join(folder, "moving.swc")
    write_swc(fixed, c["fixed"].fields, "real_pairs.py %s: fixed" % c["id"])
    write_swc(moving, c["moving"].fields, "real_pairs.py %s: moving" % c["id"])
    out, report = os.path.join(folder, "out.swc"), os.path.join(folder, "report.json")
    for stale in (out, report):
        if os.path.exists(stale):
            os.remove(stale)
    args = [a.treepair, "-r", "--quiet", "--seed", str(a.seed), "--threads", str(a.threads), "-t", fixed, "-s",
            moving, "-o", out, "--report", report] + shlex.split(a.args)
    if c["model"] != "affine":
        args += ["--model", c["model"]]
    p = subprocess.run(args, capture_output=True, text=True, check=False)
    row = {"family": c["family"], "id": c["id"], "model": c["model"], "status": p.returncode,
           "nodes": [len(c["fixed"].fields), len(c["moving"].fields)], "extra": c["extra"]}
    try:
        with open(report) as fh:
            rep = json.load(fh)
    except (OSError, ValueError):
        rep = {}
    score = rep.get("score") or {}
    row["verdict"] = score.get("verdict") if isinstance(score, dict) else None
    row["score"], row["search"] = score, rep.get("search")
    search = rep.get("search") or {}
    row["ambiguous"] = bool(search.get("ambiguous")) or bool(search.get("ambiguity"))
    if p.returncode != 0 or not os.path.exists(out):
        row.update(right=False, twin=False, rms_share=None, farther=None)
        return row
    result = Tree(read_swc_fields(out))
    as_read = apart(c["moving"].points, c["fixed"].points)
    now = apart(result.points, c["fixed"].points)
    row["apart"] = [as_read, now]
    row["farther"] = now > as_read * FARTHER_SLACK
    if c["right"] is None:
        row.update(right=None, twin=None, rms_share=None)
        return row
    extent = c["right"].diagonal()
    row["rms_share"] = rms_at(out, c["right"]) / extent
    row["right"] = row["rms_share"] <= RIGHT_SHARE
    row["twin"] = c["twin"] is not None and rms_at(out, c["twin"]) / extent <= RIGHT_SHARE
    return row


def percent(k, n):
    return "%d %% (%d/%d)" % (round(100.0 * k / n), k, n) if n else "-"


FAMILIES = ["as-read", "rigid", "affine", "variant", "z-squash", "symmetric", "near-sym", "small", "trimmed",
            "units", "unrelated"]


def print_table(rows):
    verdicts = ["good", "aligned", "ambiguous", "doubtful", "failed"]
    seen = sorted({r["verdict"] for r in rows if r["verdict"]} - set(verdicts))
    verdicts += seen
    print("| family | model | cases | right | twin | farther | " + " | ".join(verdicts) +
          " | ambiguous search | no output |")
    print("|---|---|---:|---:|---:|---:|" + "---:|" * len(verdicts) + "---:|---:|")
    for family in FAMILIES:
        for model in ("affine", "rigid"):
            sel = [r for r in rows if r["family"] == family and r["model"] == model]
            if not sel:
                continue
            ran = [r for r in sel if r["status"] == 0]
            judged = [r for r in ran if r["right"] is not None]
            twin = "%d" % sum(1 for r in judged if r["twin"]) if family in ("symmetric", "near-sym") else "-"
            cells = [family, model, "%d" % len(sel),
                     percent(sum(1 for r in judged if r["right"]), len(sel)) if family != "unrelated" else "-",
                     twin, "%d" % sum(1 for r in ran if r["farther"])]
            cells += ["%d" % sum(1 for r in sel if r["verdict"] == v) for v in verdicts]
            cells += ["%d" % sum(1 for r in sel if r["ambiguous"]), "%d" % (len(sel) - len(ran))]
            print("| " + " | ".join(cells) + " |")
    print()


def check_targets(rows):
    ok = True
    same_type = [r for r in rows if r["family"] in ("as-read", "rigid", "affine")]
    right = sum(1 for r in same_type if r["right"])
    if same_type and right < TARGET_RIGHT * len(same_type):
        print("MISSED: same-type pairs placed right in %d of %d (target %d %%)"
              % (right, len(same_type), round(100 * TARGET_RIGHT)))
        ok = False
    farther = [r["id"] for r in rows if r["family"] == "as-read" and r["farther"]]
    if farther:
        print("MISSED: moved farther apart than as read: %s" % ", ".join(farther))
        ok = False
    sym = [r for r in rows if r["family"] == "symmetric"]
    if sym and not all(r["ambiguous"] for r in sym):
        print("MISSED: symmetric cases not ambiguous: %d of %d" % (sum(not r["ambiguous"] for r in sym), len(sym)))
        ok = False
    good_unrelated = [r["id"] for r in rows if r["family"] == "unrelated" and r["verdict"] == "good"]
    if good_unrelated:
        print("MISSED: unrelated pairs judged good: %s" % ", ".join(good_unrelated))
        ok = False
    print("targets: %s" % ("met" if ok else "MISSED"))
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--treepair", required=True)
    ap.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data", "swc"),
                    help="folder of the neurons (default: ../shared/data/swc beside the checkout)")
    ap.add_argument("--quick", action="store_true", help="one to four cases per family")
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--args", default="", help="more treepair options for every run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "real_pairs_cases"))
    ap.add_argument("--json", help="write every case's figures here")
    ap.add_argument("--rows", help="no runs: the table of an earlier --json")
    a = ap.parse_args()
    a.treepair = os.path.abspath(a.treepair)
    families = a.families.split(",")
    unknown = [f for f in families if f not in FAMILIES]
    if unknown:
        ap.error("--families: unknown %s (known: %s)" % (", ".join(unknown), ", ".join(FAMILIES)))
    if a.rows:
        with open(a.rows) as fh:
            rows = [r for r in json.load(fh) if r["family"] in families]
    else:
        missing = [n for n in DA1 + OTHERS if not os.path.exists(os.path.join(a.data, n))]
        if missing:
            ap.error("--data %s lacks %s" % (a.data, ", ".join(missing)))
        cases = [c for c in case_list(a) if c["family"] in families]
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            rows = list(pool.map(lambda c: run_case(a, c), cases))
    if a.json:
        with open(a.json, "w") as fh:
            json.dump(rows, fh, indent=1)
    print("treepair -r %s: placements within %g %% of the extent (RMS), %d cases%s"
          % (a.args, 100 * RIGHT_SHARE, len(rows), " (quick)" if a.quick else ""))
    print()
    print_table(rows)
    for r in rows:
        if r["right"] is False:
            print("wrong: %s (RMS %s of the extent, verdict %s)" % (
                r["id"], "%.3g" % r["rms_share"] if r["rms_share"] is not None else "-", r["verdict"]))
    return 0 if check_targets(rows) else 1


if __name__ == "__main__":
    sys.exit(main())
