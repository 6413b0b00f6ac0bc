#!/usr/bin/env python3
"""make_pair.py SRC.swc OUTDIR --seed S [--jitter J] [--dropout P] [--dropout-mode thin|trim]
               [--aniso A] [--shear H] [--maxrot DEG] [--scale F] [--mirror] [--shuffle]

Makes a registration case whose true map is known:

  OUTDIR/fixed.swc   SRC as it is
  OUTDIR/moving.swc  SRC with Gaussian jitter (J times its mean edge length, per
                     axis; default 0, none) moved by a random affine map: a rotation (uniform, or
                     of at most DEG degrees), scales drawn log-uniformly in
                     [1/A, A], an upper shear of at most H, a shift of up to one
                     bounding-box diagonal; times F (--scale) and mirrored in x
                     (--mirror), which draw nothing, so a seed gives one map;
                     a share P of its non-root nodes dropped (default 0,
                     none; the example pair has J 0.05, P 0.1): "thin" drops nodes
                     weighted by their depth and hangs each kept node on its
                     nearest kept ancestor, "trim" cuts random leaves, as a
                     partial tracing would
  OUTDIR/truth.swc   the nodes of moving.swc at their places in the fixed frame
  OUTDIR/pair.json   the parameters, both 4x4 matrices and the jitter floor:
                     the RMS error an exact recovery of the map still scores
                     (jitter_floor_rms; jitter_floor_rms_rel over the diagonal)

Needs numpy (python3-numpy).
"""
import argparse
import json
import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swctools import read_swc_fields, write_swc  # noqa: E402

try:
    import numpy as np
except ImportError:
    # Another python3 may come first on PATH; Debian's carries the packaged numpy.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("make_pair.py needs numpy: apt-get install python3-numpy")


def rotation(rng, max_deg):
    """A uniformly random rotation, or one about a random axis by at most max_deg."""
    if max_deg >= 180:
        q, r = np.linalg.qr(rng.normal(size=(3, 3)))
        q = q @ np.diag(np.sign(np.diag(r)))
        if np.linalg.det(q) < 0:
            q[:, 0] = -q[:, 0]
        return q
    axis = rng.normal(size=3)
    axis /= np.linalg.norm(axis)
    angle = math.radians(rng.uniform(0, max_deg))
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * (k @ k)


def parent_indices(nodes):
    at = {}
    for i, f in enumerate(nodes):
        at[int(f[0])] = i
    return [at.get(int(f[6]), -1) if int(f[6]) != int(f[0]) else -1 for f in nodes]


def depths(parents):
    """Hops from each node's root; a cycle counts as a root."""
    depth = [-1] * len(parents)
    for i in range(len(parents)):
        path, j = [], i
        while j >= 0 and depth[j] < 0 and len(path) <= len(parents):
            path.append(j)
            j = parents[j]
        d = depth[j] if j >= 0 else -1
        for k in reversed(path):
            d += 1
            depth[k] = d
    return depth


def dropped(rng, parents, share, mode):
    n = len(parents)
    gone = np.zeros(n, dtype=bool)
    candidates = [i for i in range(n) if parents[i] >= 0]
    k = min(int(round(share * n)), len(candidates))
    if k <= 0:
        return gone
    if mode == "thin":
        d = depths(parents)
        w = np.array([max(d[i], 1) for i in candidates], dtype=float)
        gone[[candidates[j] for j in rng.choice(len(candidates), size=k, replace=False, p=w / w.sum())]] = True
        return gone
    children = [0] * n
    for p in parents:
        if p >= 0:
            children[p] += 1
    leaves = [i for i in candidates if children[i] == 0]
    for _ in range(k):
        if not leaves:
            break
        j = leaves.pop(int(rng.integers(len(leaves))))
        gone[j] = True
        p = parents[j]
        children[p] -= 1
        if children[p] == 0 and parents[p] >= 0:
            leaves.append(p)
    return gone


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("src")
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--jitter", type=float, default=0.0)
    ap.add_argument("--dropout", type=float, default=0.0)
    ap.add_argument("--dropout-mode", choices=["thin", "trim"], default="thin")
    ap.add_argument("--aniso", type=float, default=1.15)
    ap.add_argument("--shear", type=float, default=0.1)
    ap.add_argument("--maxrot", type=float, default=180.0)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--mirror", action="store_true")
    ap.add_argument("--shuffle", action="store_true", help="write the node lines in a random order")
    a = ap.parse_args()
    if not 0 <= a.dropout < 1:
        ap.error("--dropout must be in [0, 1)")
    if a.aniso < 1:
        ap.error("--aniso must be at least 1")

    nodes = read_swc_fields(a.src)
    if not nodes:
        sys.exit("make_pair.py: %s: no node line" % a.src)
    rng = np.random.default_rng(a.seed)
    parents = parent_indices(nodes)
    points = np.array([[float(v) for v in f[2:5]] for f in nodes])
    edges = [np.linalg.norm(points[i] - points[p]) for i, p in enumerate(parents) if p >= 0]
    mean_edge = float(np.mean(edges)) if edges else 1.0
    diag = float(np.linalg.norm(points.max(axis=0) - points.min(axis=0)))

    # The map first, so that it depends on the seed alone.
    r = rotation(rng, a.maxrot)
    scales = np.exp(rng.uniform(-math.log(a.aniso), math.log(a.aniso), size=3))
    shear = np.eye(3)
    shear[0, 1], shear[0, 2], shear[1, 2] = rng.uniform(-a.shear, a.shear, size=3)
    linear = a.scale * (r @ np.diag(scales) @ shear)
    if a.mirror:
        linear = linear @ np.diag([-1.0, 1.0, 1.0])
    shift = rng.uniform(-1, 1, size=3) * diag
    noise = rng.normal(scale=a.jitter * mean_edge, size=points.shape) if a.jitter > 0 else np.zeros_like(points)
    moved = (points + noise) @ linear.T + shift

    gone = dropped(rng, parents, a.dropout, a.dropout_mode)
    kept = [i for i in range(len(nodes)) if not gone[i]]
    if a.shuffle:
        kept = [kept[j] for j in rng.permutation(len(kept))]
    moving, truth = [], []
    for i in kept:
        p = parents[i]
        while p >= 0 and gone[p]:
            p = parents[p]
        parent = nodes[i][6] if p == parents[i] else (nodes[p][0] if p >= 0 else "-1")
        moving.append(nodes[i][:2] + [float(v) for v in moved[i]] + [nodes[i][5], parent])
        truth.append(nodes[i][:5] + [nodes[i][5], parent])

    os.makedirs(a.outdir, exist_ok=True)
    with open(a.src, "rb") as src, open(os.path.join(a.outdir, "fixed.swc"), "wb") as out:
        out.write(src.read())
    tag = "make_pair.py seed=%d jitter=%g dropout=%g(%s) aniso=%g shear=%g maxrot=%g scale=%g mirror=%s" % (
        a.seed, a.jitter, a.dropout, a.dropout_mode, a.aniso, a.shear, a.maxrot, a.scale, a.mirror)
    write_swc(os.path.join(a.outdir, "moving.swc"), moving, tag + " (moving)")
    write_swc(os.path.join(a.outdir, "truth.swc"), truth, tag + " (truth, in the fixed frame)")

    to_moving = np.eye(4)
    to_moving[:3, :3], to_moving[:3, 3] = linear, shift
    rows = [k for k in range(len(nodes)) if not gone[k]]
    floor = float(np.sqrt(np.mean(np.sum(noise[rows] ** 2, axis=1))))
    meta = {"src": os.path.basename(a.src), "seed": a.seed, "jitter": a.jitter, "dropout": a.dropout,
            "dropout_mode": a.dropout_mode, "aniso": a.aniso, "shear": a.shear, "maxrot": a.maxrot,
            "uniform_scale": a.scale, "mirror": a.mirror, "shuffle": a.shuffle, "n_fixed": len(nodes),
            "n_moving": len(kept), "mean_edge": mean_edge, "bbox_diag": diag,
            "rotation_deg": math.degrees(math.acos(max(-1.0, min(1.0, (np.trace(r) - 1) / 2)))),
            "scales": scales.tolist(), "fixed_to_moving": to_moving.tolist(),
            "moving_to_fixed": np.linalg.inv(to_moving).tolist(), "jitter_floor_rms": floor,
            "jitter_floor_rms_rel": floor / diag if diag else None}
    with open(os.path.join(a.outdir, "pair.json"), "w") as fh:
        json.dump(meta, fh, indent=1)
    print("%s: fixed %d nodes, moving %d nodes, rotation %.1f deg, jitter floor %.4g"
          % (a.outdir, len(nodes), len(kept), meta["rotation_deg"], floor))


if __name__ == "__main__":
    main()
