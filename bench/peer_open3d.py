#!/usr/bin/env python3
"""peer_open3d.py FIXED.swc MOVING.swc OUT.swc [--model affine|rigid] [--seed S]

The peer of the registration benches: Open3D's documented global
registration recipe on the two node clouds, with one set of parameters for
every case (none tuned per case), then the moving tree's nodes written in
the fixed frame as treepair writes them (three decimals), so that score.py
scores both alike. The recipe:

  voxel       VOXEL_SHARE of the fixed tree's bounding-box diagonal; both
              clouds voxel-downsampled by it
  normals     hybrid search, radius 2 voxels, at most 30 neighbours
  features    FPFH, radius 5 voxels, at most 100 neighbours
  RANSAC      on feature matches (mutual filter), distance 1.5 voxels,
              3 points per hypothesis, edge-length (0.9) and distance
              checkers, at most 100,000 iterations, confidence 0.999;
              point-to-point estimation, with a scale for affine truths
  ICP         point-to-point on the whole clouds (at most ICP_POINTS moving
              nodes, a fixed random subset), distance 0.4 voxels after a
              first pass at 1.5 voxels, at most 30 iterations each
  affine      (--model affine) a trimmed affine ICP after it: the closest
              TRIM_SHARE of the nearest-node pairs refitted by least squares,
              until the map moves by less than 1e-9 of the diagonal or
              AFFINE_ROUNDS rounds

Prints one JSON line: the matrix (moving -> fixed) and the time of each step.
Threads: Open3D's (OMP_NUM_THREADS). Needs python3-open3d and python3-numpy,
optional bench dependencies that no program or test needs.
"""
import argparse
import json
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swctools import read_swc_fields  # noqa: E402

try:
    import numpy as np
    import open3d as o3d
except ImportError:
    # Another python3 may come first on PATH; Debian's carries the packaged ones.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("peer_open3d.py needs Open3D and numpy: apt-get install python3-open3d python3-numpy")

# The recipe's parameters, the same for every case.
VOXEL_SHARE = 0.01  # the voxel as a share of the fixed diagonal
NORMAL_RADIUS, NORMAL_NN = 2.0, 30
FEATURE_RADIUS, FEATURE_NN = 5.0, 100
RANSAC_DISTANCE = 1.5
RANSAC_ITERATIONS, RANSAC_CONFIDENCE = 100000, 0.999
ICP_COARSE, ICP_FINE, ICP_ITERATIONS = 1.5, 0.4, 30
ICP_POINTS = 100000  # moving nodes the ICP steps read at most
TRIM_SHARE, AFFINE_ROUNDS = 0.9, 50


def cloud(points):
    pcd = o3d.geometry.PointCloud()
    pcd.points = o3d.utility.Vector3dVector(points)
    return pcd


def features(pcd, voxel):
    down = pcd.voxel_down_sample(voxel)
    down.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=NORMAL_RADIUS * voxel, max_nn=NORMAL_NN))
    fpfh = o3d.pipelines.registration.compute_fpfh_feature(
        down, o3d.geometry.KDTreeSearchParamHybrid(radius=FEATURE_RADIUS * voxel, max_nn=FEATURE_NN))
    return down, fpfh


def trimmed_affine(fixed, moving, matrix, diag):
    """Least-squares affine refits on the closest TRIM_SHARE of the pairs."""
    nns = o3d.core.nns.NearestNeighborSearch(o3d.core.Tensor(fixed))
    nns.knn_index()
    ones = np.ones((len(moving), 1))
    homog = np.hstack([moving, ones])
    keep = max(4, int(TRIM_SHARE * len(moving)))
    for _ in range(AFFINE_ROUNDS):
        moved = homog @ matrix[:3].T
        idx, d2 = nns.knn_search(o3d.core.Tensor(moved), 1)
        idx, d2 = idx.numpy().ravel(), d2.numpy().ravel()
        closest = np.argpartition(d2, keep - 1)[:keep]
        solved, *_ = np.linalg.lstsq(homog[closest], fixed[idx[closest]], rcond=None)
        updated = np.eye(4)
        updated[:3] = solved.T
        step = np.abs((homog[closest] @ (updated[:3] - matrix[:3]).T)).max()
        matrix = updated
        if step < 1e-9 * diag:
            break
    return matrix


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("fixed")
    ap.add_argument("moving")
    ap.add_argument("out")
    ap.add_argument("--model", choices=["affine", "rigid"], default="affine")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    o3d.utility.random.seed(a.seed)
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    times = {}
    t = time.monotonic()
    fixed_nodes = read_swc_fields(a.fixed)
    moving_nodes = read_swc_fields(a.moving)
    fixed = np.array([[float(v) for v in f[2:5]] for f in fixed_nodes])
    moving = np.array([[float(v) for v in f[2:5]] for f in moving_nodes])
    times["read"] = time.monotonic() - t

    t = time.monotonic()
    diag = float(np.linalg.norm(fixed.max(axis=0) - fixed.min(axis=0)))
    voxel = VOXEL_SHARE * diag
    fixed_pcd, moving_pcd = cloud(fixed), cloud(moving)
    fixed_down, fixed_fpfh = features(fixed_pcd, voxel)
    moving_down, moving_fpfh = features(moving_pcd, voxel)
    times["features"] = time.monotonic() - t

    t = time.monotonic()
    reg = o3d.pipelines.registration
    distance = RANSAC_DISTANCE * voxel
    ransac = reg.registration_ransac_based_on_feature_matching(
        moving_down, fixed_down, moving_fpfh, fixed_fpfh, True, distance,
        reg.TransformationEstimationPointToPoint(a.model == "affine"), 3,
        [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(distance)],
        reg.RANSACConvergenceCriteria(RANSAC_ITERATIONS, RANSAC_CONFIDENCE))
    times["ransac"] = time.monotonic() - t

    t = time.monotonic()
    subset = moving
    if len(moving) > ICP_POINTS:
        subset = moving[np.random.default_rng(a.seed).choice(len(moving), ICP_POINTS, replace=False)]
    subset_pcd = cloud(subset)
    matrix = ransac.transformation
    estimation = reg.TransformationEstimationPointToPoint(a.model == "affine")
    criteria = reg.ICPConvergenceCriteria(max_iteration=ICP_ITERATIONS)
    for share in (ICP_COARSE, ICP_FINE):
        matrix = reg.registration_icp(subset_pcd, fixed_pcd, share * voxel, matrix, estimation,
                                      criteria).transformation
    matrix = np.asarray(matrix)
    times["icp"] = time.monotonic() - t
    if a.model == "affine":
        t = time.monotonic()
        matrix = trimmed_affine(fixed, subset, matrix, diag)
        times["affine"] = time.monotonic() - t

    t = time.monotonic()
    moved = np.hstack([moving, np.ones((len(moving), 1))]) @ matrix[:3].T
    with open(a.out, "w") as fh:
        fh.write("# peer_open3d.py %s onto %s\n" % (os.path.basename(a.moving), os.path.basename(a.fixed)))
        for f, p in zip(moving_nodes, moved):
            fh.write("%s %s %.3f %.3f %.3f %s %s\n" % (f[0], f[1], p[0], p[1], p[2], f[5], f[6]))
    times["write"] = time.monotonic() - t
    print(json.dumps({"matrix": matrix.tolist(), "fitness": ransac.fitness, "times": times}))


if __name__ == "__main__":
    main()
