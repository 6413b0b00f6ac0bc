#include "search/model_ladder.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_refine.h"
#include "correspondence/icp_pairing.h"
#include "support/newmat_guard.h"
#include "support/parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morph
{

namespace
{

// Rough elementary steps of a placement's score per node of both trees (its
// nearest-cable searches), enough to give each score a thread of its own.
constexpr size_t kStepsPerScoredNode = 1000;

void to_plain(const NEWMAT::Matrix& m, double out[4][4])
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[r][c] = m(r + 1, c + 1);
}

// The upper quartile of the points' distances to their nearest node of the
// tree (the upper of two middle values: no averaging, the same on every
// run); infinite when no distance is finite or when cancelled.
double upper_quartile_distance(const PointSet& points, const KdTree& tree, int threads, const std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel]() { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
    if (cancelled()) return std::numeric_limits<double>::infinity();
    std::vector<double> distances;
    nearest_distances(threads, points, tree, distances);
    if (cancelled()) return std::numeric_limits<double>::infinity();
    distances.erase(std::remove_if(distances.begin(), distances.end(), [](double d) { return !std::isfinite(d); }),
                    distances.end());
    if (distances.empty()) return std::numeric_limits<double>::infinity();
    const size_t at = std::min(distances.size() - 1, distances.size() * kSearchSettings.cost_quarters / 4);
    const auto quartile = distances.begin() + static_cast<long>(at);
    std::nth_element(distances.begin(), quartile, distances.end());
    return *quartile;
}

} // namespace

double mean_scale(const NEWMAT::Matrix& m)
{
    double linear[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) linear[r][c] = m(r + 1, c + 1);
    return std::cbrt(std::fabs(determinant3(linear)));
}

const KdTree& fixed_nodes(const TreePair& trees, KdTree& own)
{
    if (trees.fixed_prepared != nullptr) return trees.fixed_prepared->nodes;
    kdtree_build(trees.fixed, own);
    return own;
}

namespace
{

// The moving tree as moved by `plain`, scored with the fixed tree's prepared half when the pair has one.
AlignmentScore score_moved(const TreePair& trees, const PointSet& moved, const double plain[4][4], int threads,
                           const std::atomic<bool>* cancel = nullptr)
{
    if (trees.fixed_prepared != nullptr)
        return score_alignment(trees.fixed, trees.fixed_parents, *trees.fixed_prepared, moved, trees.moving_parents,
                               plain, threads, cancel);
    return score_alignment(trees.fixed, trees.fixed_parents, moved, trees.moving_parents, plain, threads);
}

} // namespace

AlignmentScore score_matrix(const TreePair& trees, const NEWMAT::Matrix& matrix, int threads)
{
    PointSet moved;
    apply_affine(matrix, trees.moving, moved);
    double plain[4][4];
    to_plain(matrix, plain);
    return score_moved(trees, moved, plain, threads);
}

void score_matrices(const TreePair& trees, const std::vector<NEWMAT::Matrix>& matrices, int threads,
                    std::vector<AlignmentScore>& scores, const std::atomic<bool>* cancel)
{
    // newmat stays on this thread; the scores read plain copies.
    struct Plain {
        double m[4][4];
    };
    std::vector<Plain> plain(matrices.size());
    for (size_t k = 0; k < matrices.size(); k++) to_plain(matrices[k], plain[k].m);
    scores.assign(matrices.size(), AlignmentScore());
    const size_t work = (trees.fixed.size() + trees.moving.size()) * kStepsPerScoredNode;
    parallel_for(threads, matrices.size(), work, [&](size_t begin, size_t end) {
        PointSet moved;
        for (size_t k = begin; k < end; k++) {
            // A score of a large tree takes a while: a cancel waits for one at most.
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
            apply_affine(affine_rows(plain[k].m), trees.moving, moved);
            scores[k] = score_moved(trees, moved, plain[k].m, 1, cancel);
        }
    });
}

double placement_cost(const TreePair& trees, const KdTree& fixed_tree, const NEWMAT::Matrix& matrix, int threads,
                      const std::atomic<bool>* cancel)
{
    PointSet moved;
    apply_affine(matrix, trees.moving, moved);
    const double scale = mean_scale(matrix);
    if (!(scale > 0)) return std::numeric_limits<double>::infinity();
    KdTree moved_tree;
    kdtree_build(moved, moved_tree);
    const double there = upper_quartile_distance(moved, fixed_tree, threads, cancel);
    const double back = upper_quartile_distance(trees.fixed, moved_tree, threads, cancel);
    return std::min(there, back) / scale;
}

namespace
{

// The rigid rung's refinement: at the fixed scale d_scale, on the moving
// points scaled by it, where the map is rigid, and scaled back afterwards.
// Inputs:  matrix  moving -> fixed, its linear part d_scale times a rotation
// Outputs: matrix  refined likewise (or kept); stats
void refine_rigid_at_scale(const TreePair& fit_on, double d_scale, bool b_mirror, NEWMAT::Matrix& matrix,
                           TrimmedICPStats& stats, RunContext& run)
{
    PointSet scaled(fit_on.moving.size());
    for (size_t i = 0; i < scaled.size(); i++) {
        scaled[i].x = d_scale * fit_on.moving[i].x;
        scaled[i].y = d_scale * fit_on.moving[i].y;
        scaled[i].z = d_scale * fit_on.moving[i].z;
    }
    refine_affine_trimmed_icp(fit_on.fixed, scaled, matrix, stats, ModelChoice{Model::rigid, b_mirror}, run);
    for (int r = 1; r <= 3; r++)
        for (int k = 1; k <= 3; k++) matrix(r, k) *= d_scale;
}

// The rigid rung's start: the nearest orthogonal map of the start, the image
// of the moving centroid kept, on the moving points scaled by d_scale.
NEWMAT::Matrix orthogonal_start(const TreePair& fit_on, const NEWMAT::Matrix& start, const double rotation[3][3],
                                double d_scale)
{
    const MatchPoint c = centroid_of(fit_on.moving);
    PointSet centre_moved;
    apply_affine(start, PointSet{c}, centre_moved);
    return transform_through(rotation, {d_scale * c.x, d_scale * c.y, d_scale * c.z}, centre_moved[0]);
}

// The ladder on fit_on, each rung weighed by its placement cost on weigh_on
// (fixed_tree: of weigh_on.fixed); result holds the start when called.
void climb(const TreePair& weigh_on, const KdTree& fixed_tree, const TreePair& fit_on, const NEWMAT::Matrix& start,
           const double rotation[3][3], double d_scale, const ModelChoice& model, RunContext& run, LadderResult& result)
{
    const bool b_mirror = model.b_mirror;
    NEWMAT::Matrix rigid = orthogonal_start(fit_on, start, rotation, d_scale);

    TrimmedICPStats stats;
    // A refused refinement keeps its start, which is still a result to weigh.
    RunContext rung_run = run;
    refine_rigid_at_scale(fit_on, d_scale, b_mirror, rigid, stats, rung_run);
    result.rounds += stats.n_rounds;
    const TrimmedICPStats rigid_stats = stats;

    // A refinement kept at a lower cost than the best so far.
    const auto weigh = [&](const NEWMAT::Matrix& fit, Model rung, bool direct, const TrimmedICPStats& fit_stats) {
        if (cancel_requested(run)) return;
        const double cost = placement_cost(weigh_on, fixed_tree, fit, run.threads, run.cancel);
        if (!(cost < result.cost)) {
            if (mean_scale(fit) < kSearchSettings.shrink_refused * mean_scale(result.matrix))
                result.refused_shrink = true;
            return;
        }
        result.matrix = fit;
        result.cost = cost;
        result.rung = rung;
        result.direct = direct;
        result.kept_start = false;
        result.hit_round_cap = fit_stats.hit_round_cap;
        result.overlap_moving = fit_stats.share_b_final;
        result.overlap_fixed = fit_stats.share_a_final;
    };
    weigh(rigid, Model::rigid, false, rigid_stats);
    const auto try_rung = [&](Model rung, const NEWMAT::Matrix& from, bool direct) {
        if (cancel_requested(run)) return;
        NEWMAT::Matrix fit = from;
        rung_run = run;
        refine_affine_trimmed_icp(fit_on.fixed, fit_on.moving, fit, stats, ModelChoice{rung, b_mirror}, rung_run);
        result.rounds += stats.n_rounds;
        weigh(fit, rung, direct, stats);
    };
    const Model widest = model.model;
    if (widest == Model::rigid) return;
    if (widest == Model::affine) try_rung(Model::similarity, result.matrix, false);
    // The widest rung from a kept start is the direct refinement already.
    const bool from_start = result.kept_start;
    try_rung(widest, result.matrix, false);
    if (!from_start) try_rung(widest, start, true);
}

} // namespace

bool refine_through_ladder(const TreePair& trees, const TreePair& fit_on, const NEWMAT::Matrix& start,
                           const LadderSettings& settings, RunContext& run, LadderResult& result)
{
    const NewmatLock lock(newmat_mutex());
    result = LadderResult();
    double rotation[3][3], d_scale;
    if (!orthogonal_part(start, rotation, d_scale) || fit_on.moving.empty()) return false;
    if (!settings.keep_start_scale) d_scale = 1;
    // An affine map may mirror already; so may its narrower rungs when the
    // start does.
    const bool b_mirror =
        settings.model.b_mirror || (settings.model.model == Model::affine && determinant3(rotation) < 0);
    const ModelChoice model{settings.model.model, b_mirror};
    KdTree own_tree;
    const KdTree& fixed_tree = fixed_nodes(trees, own_tree);
    // A cancelled run wants no result: each step of a large tree takes long.
    if (cancel_requested(run)) return false;

    // The start itself is the first candidate, so that a search never
    // places the tree worse than its start did.
    result.matrix = start;
    result.cost = placement_cost(trees, fixed_tree, start, run.threads, run.cancel);
    result.rung = settings.model.model;
    result.kept_start = true;
    if (cancel_requested(run)) return false;
    if (settings.coarse == nullptr || settings.coarse->moving.empty()) {
        climb(trees, fixed_tree, fit_on, start, rotation, d_scale, model, run, result);
        if (settings.score) result.score = score_matrix(trees, result.matrix, run.threads);
        return true;
    }

    // The rungs decided on the samples, only the winner refined on every
    // node (the model asked for from the start when no rung beat it there).
    const TreePair& coarse = *settings.coarse;
    KdTree coarse_tree;
    kdtree_build(coarse.fixed, coarse_tree);
    LadderResult decided;
    decided.matrix = start;
    decided.cost = placement_cost(coarse, coarse_tree, start, run.threads, run.cancel);
    decided.rung = settings.model.model;
    decided.kept_start = true;
    climb(coarse, coarse_tree, coarse, start, rotation, d_scale, model, run, decided);
    if (cancel_requested(run)) return false;
    result.rounds = decided.rounds;
    result.refused_shrink = decided.refused_shrink;

    NEWMAT::Matrix fit = decided.matrix;
    TrimmedICPStats stats;
    RunContext rung_run = run;
    if (decided.rung == Model::rigid) {
        if (decided.kept_start)
            fit = orthogonal_start(fit_on, start, rotation, d_scale);
        else
            for (int r = 1; r <= 3; r++)
                for (int k = 1; k <= 3; k++) fit(r, k) /= d_scale;
        refine_rigid_at_scale(fit_on, d_scale, b_mirror, fit, stats, rung_run);
    } else {
        refine_affine_trimmed_icp(fit_on.fixed, fit_on.moving, fit, stats, ModelChoice{decided.rung, b_mirror},
                                  rung_run);
    }
    result.rounds += stats.n_rounds;
    if (cancel_requested(run)) return false;
    const double cost = placement_cost(trees, fixed_tree, fit, run.threads, run.cancel);
    if (cost < result.cost) {
        result.matrix = fit;
        result.cost = cost;
        result.rung = decided.rung;
        result.direct = decided.direct || decided.kept_start;
        result.kept_start = false;
        result.hit_round_cap = stats.hit_round_cap;
        result.overlap_moving = stats.share_b_final;
        result.overlap_fixed = stats.share_a_final;
    }
    if (settings.score) result.score = score_matrix(trees, result.matrix, run.threads);
    return true;
}

} // namespace morph
