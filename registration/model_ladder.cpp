#include "registration/model_ladder.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_refine.h"
#include "support/newmat_guard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morph
{

namespace
{

// The cost's quantile, in quarters: a right placement leaves nearly all nodes
// of the tree that is whole close to the other, a wrong placement of a small
// or sparse tree about half of them at most, so the median cannot tell them
// apart where the upper quartile can.
constexpr size_t kCostQuarters = 3;

// Nodes between two looks at the cancel flag: thousands of nearest-node
// queries take about a millisecond, so a Ctrl-C is seen at once and the look
// costs nothing.
constexpr size_t kCancelStride = 4096;

void to_plain(const NEWMAT::Matrix& m, double out[4][4])
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[r][c] = m(r + 1, c + 1);
}

// The upper quartile of the points' distances to their nearest node of the
// tree (the upper of two middle values: no averaging, the same on every
// run); infinite when no distance is finite or when cancelled.
double upper_quartile_distance(const PointSet& points, const KdTree& tree, const std::atomic<bool>* cancel)
{
    std::vector<double> distances;
    distances.reserve(points.size());
    for (size_t k = 0; k < points.size(); k++) {
        if (k % kCancelStride == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return std::numeric_limits<double>::infinity();
        const Coord3D_PCM& p = points[k];
        double d2;
        if (kdtree_nearest(tree, p, d2) >= 0 && std::isfinite(d2)) distances.push_back(std::sqrt(d2));
    }
    if (distances.empty()) return std::numeric_limits<double>::infinity();
    const size_t at = std::min(distances.size() - 1, distances.size() * kCostQuarters / 4);
    const auto quartile = distances.begin() + static_cast<long>(at);
    std::nth_element(distances.begin(), quartile, distances.end());
    return *quartile;
}

} // namespace

double mean_scale(const NEWMAT::Matrix& m)
{
    double L[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) L[r][c] = m(r + 1, c + 1);
    return std::cbrt(std::fabs(determinant3(L)));
}

AlignmentScore score_matrix(const TreePair& trees, const NEWMAT::Matrix& matrix)
{
    PointSet moved;
    apply_affine(matrix, trees.moving, moved);
    double plain[4][4];
    to_plain(matrix, plain);
    return score_alignment(trees.fixed, trees.fixed_parents, moved, trees.moving_parents, plain);
}

double placement_cost(const TreePair& trees, const KdTree& fixed_tree, const NEWMAT::Matrix& matrix,
                      const std::atomic<bool>* cancel)
{
    PointSet moved;
    apply_affine(matrix, trees.moving, moved);
    const double scale = mean_scale(matrix);
    if (!(scale > 0)) return std::numeric_limits<double>::infinity();
    KdTree moved_tree;
    kdtree_build(moved, moved_tree);
    const double there = upper_quartile_distance(moved, fixed_tree, cancel);
    const double back = upper_quartile_distance(trees.fixed, moved_tree, cancel);
    return std::min(there, back) / scale;
}

bool refine_through_ladder(const TreePair& trees, const TreePair& fit_on, const NEWMAT::Matrix& start,
                           const LadderSettings& settings, RunContext& run, LadderResult& result)
{
    const NewmatLock lock(newmat_mutex());
    result = LadderResult();
    double R[3][3], d_scale;
    if (!orthogonal_part(start, R, d_scale) || fit_on.moving.empty()) return false;
    if (!settings.keep_start_scale) d_scale = 1;
    // An affine map may mirror already; so may its narrower rungs when the
    // start does.
    const bool b_mirror = settings.model.b_mirror || (settings.model.model == Model::affine && determinant3(R) < 0);
    KdTree fixed_tree;
    kdtree_build(trees.fixed, fixed_tree);
    // A cancelled run wants no result: each step of a large tree takes long.
    if (cancel_requested(run)) return false;

    // The rigid rung fits at the start's scale: on the moving points scaled
    // by it, where the map is rigid, and scaled back afterwards.
    PointSet scaled(fit_on.moving.size());
    for (size_t i = 0; i < scaled.size(); i++) {
        scaled[i].x = d_scale * fit_on.moving[i].x;
        scaled[i].y = d_scale * fit_on.moving[i].y;
        scaled[i].z = d_scale * fit_on.moving[i].z;
    }
    const Coord3D_PCM c = centroid_of(fit_on.moving);
    PointSet centre_moved;
    apply_affine(start, PointSet{c}, centre_moved);
    NEWMAT::Matrix rigid = transform_through(R, {d_scale * c.x, d_scale * c.y, d_scale * c.z}, centre_moved[0]);

    // The start itself is the first candidate, so that a search never
    // places the tree worse than its start did.
    result.matrix = start;
    result.cost = placement_cost(trees, fixed_tree, start, run.cancel);
    result.rung = settings.model.model;
    result.kept_start = true;
    if (cancel_requested(run)) return false;

    TrimmedICPStats stats;
    // A refused refinement keeps its start, which is still a result to weigh.
    RunContext rung_run = run;
    q_affine_refine_trimmedICP(fit_on.fixed, scaled, rigid, stats, ModelChoice{Model::rigid, b_mirror}, rung_run);
    result.rounds += stats.n_rounds;
    const TrimmedICPStats rigid_stats = stats;
    for (int r = 1; r <= 3; r++)
        for (int k = 1; k <= 3; k++) rigid(r, k) *= d_scale;

    // A refinement kept at a lower cost than the best so far.
    const auto weigh = [&](const NEWMAT::Matrix& fit, Model model, bool direct, const TrimmedICPStats& fit_stats) {
        if (cancel_requested(run)) return;
        const double cost = placement_cost(trees, fixed_tree, fit, run.cancel);
        if (!(cost < result.cost)) {
            if (mean_scale(fit) < kShrinkRefused * mean_scale(result.matrix)) result.refused_shrink = true;
            return;
        }
        result.matrix = fit;
        result.cost = cost;
        result.rung = model;
        result.direct = direct;
        result.kept_start = false;
        result.hit_round_cap = fit_stats.hit_round_cap;
        result.overlap_moving = fit_stats.share_B_final;
        result.overlap_fixed = fit_stats.share_A_final;
    };
    weigh(rigid, Model::rigid, false, rigid_stats);
    const auto try_rung = [&](Model model, const NEWMAT::Matrix& from, bool direct) {
        if (cancel_requested(run)) return;
        NEWMAT::Matrix fit = from;
        rung_run = run;
        q_affine_refine_trimmedICP(fit_on.fixed, fit_on.moving, fit, stats, ModelChoice{model, b_mirror}, rung_run);
        result.rounds += stats.n_rounds;
        weigh(fit, model, direct, stats);
    };
    const Model widest = settings.model.model;
    if (widest != Model::rigid) try_rung(Model::similarity, result.matrix, false);
    if (widest == Model::affine) try_rung(Model::affine, result.matrix, false);
    if (widest != Model::rigid) try_rung(widest, start, true);
    if (cancel_requested(run)) return false;
    if (settings.score) result.score = score_matrix(trees, result.matrix);
    return true;
}

} // namespace morph
