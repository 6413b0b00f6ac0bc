// Refinement of a registration: trimmed affine iterative closest points.
#include "correspondence/corrset_refine.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_checks.h"
#include "support/newmat_guard.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace
{

// Fewest kept pairs that can fix (and be scored against) 12 parameters.
constexpr int kMinPairs = 4;
// A system whose smallest pivot is below this share of the largest is taken
// as singular: the kept points of B (nearly) lie in one plane or on one line.
constexpr double kRankTolerance = 1e-9;

double coord(const MatchPoint& p, int axis)
{
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

// Status of a refit whose pairs fix no rotation.
constexpr int kNoRotation = 3;

// Least squares a ~ T b over the kept pairs with T of a rigid (scale 1) or
// similarity model.
// Returns: 0 success, kNoRotation when the pairs fix no rotation.
int fit_model_least_squares(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                            const morph::ICPPairs& pairs, const morph::ModelChoice& model, NEWMAT::Matrix& x4x4_fit)
{
    morph::PointSet source, target;
    source.reserve(pairs.index_b.size());
    target.reserve(pairs.index_a.size());
    for (size_t r = 0; r < pairs.index_b.size(); r++) {
        source.push_back(points_b[static_cast<size_t>(pairs.index_b[r])]);
        target.push_back(points_a[static_cast<size_t>(pairs.index_a[r])]);
    }
    const morph::OrthogonalFitSettings settings{model.model == morph::Model::similarity, 1.0, model.b_mirror};
    if (!morph::fit_orthogonal_model(source, target, settings, x4x4_fit) || x4x4_fit.IsZero()) return kNoRotation;
    return 0;
}

// Linear least squares a ~ L b + t over the kept pairs, centred on both
// centroids and solved by a Householder QR with column pivoting.
// Returns: 0 success, 1 singular (coplanar or collinear points), 2 not finite.
int fit_affine_least_squares(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                             const morph::ICPPairs& pairs, NEWMAT::Matrix& x4x4_fit)
{
    const int n = static_cast<int>(pairs.index_b.size());

    double cb[3] = {0, 0, 0}, ca[3] = {0, 0, 0};
    for (int r = 0; r < n; r++) {
        const MatchPoint& b = points_b[pairs.index_b[r]];
        const MatchPoint& a = points_a[pairs.index_a[r]];
        for (int k = 0; k < 3; k++) {
            cb[k] += coord(b, k);
            ca[k] += coord(a, k);
        }
    }
    for (int k = 0; k < 3; k++) {
        cb[k] /= n;
        ca[k] /= n;
    }

    // Column-major n x 3 blocks: X the centred sources, Y the centred targets
    // (Householder QR of X: R in upper, Q applied to Y in place).
    std::vector<double> sources(3 * static_cast<size_t>(n)), targets(3 * static_cast<size_t>(n));
    for (int r = 0; r < n; r++) {
        const MatchPoint& b = points_b[pairs.index_b[r]];
        const MatchPoint& a = points_a[pairs.index_a[r]];
        for (int k = 0; k < 3; k++) {
            sources[k * static_cast<size_t>(n) + r] = coord(b, k) - cb[k];
            targets[k * static_cast<size_t>(n) + r] = coord(a, k) - ca[k];
        }
    }
    auto col = [n](std::vector<double>& m, int c) { return m.data() + c * static_cast<size_t>(n); };

    int perm[3] = {0, 1, 2};
    double upper[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    std::vector<double> v(static_cast<size_t>(n));
    for (int k = 0; k < 3; k++) {
        // Pivot: the remaining column of largest norm below row k.
        int piv = k;
        double piv_norm2 = -1;
        for (int c = k; c < 3; c++) {
            const double* x = col(sources, perm[c]);
            double s = 0;
            for (int r = k; r < n; r++) s += x[r] * x[r];
            if (s > piv_norm2) {
                piv_norm2 = s;
                piv = c;
            }
        }
        std::swap(perm[k], perm[piv]);
        for (int j = 0; j < k; j++) std::swap(upper[j][k], upper[j][piv]);
        double* x = col(sources, perm[k]);
        double norm = std::sqrt(piv_norm2);
        if (!std::isfinite(norm)) return 2;
        double alpha = x[k] > 0 ? -norm : norm;
        upper[k][k] = alpha;
        if (norm == 0) return 1;
        for (int r = 0; r < n; r++) v[r] = r < k ? 0 : x[r];
        v[k] -= alpha;
        double vnorm2 = 0;
        for (int r = k; r < n; r++) vnorm2 += v[r] * v[r];
        auto reflect = [&](double* y) {
            double s = 0;
            for (int r = k; r < n; r++) s += v[r] * y[r];
            s = 2 * s / vnorm2;
            for (int r = k; r < n; r++) y[r] -= s * v[r];
        };
        for (int c = k + 1; c < 3; c++) {
            double* y = col(sources, perm[c]);
            reflect(y);
            upper[k][c] = y[k];
        }
        for (int c = 0; c < 3; c++) reflect(col(targets, c));
    }
    if (!(std::fabs(upper[2][2]) > kRankTolerance * std::fabs(upper[0][0]))) return 1;

    // Back substitution: R Z = (Q^T Y) rows 0..2; the solution of the
    // unpivoted system has row perm[k] = row k of Z. Column c of the
    // solution is row c of L (linear).
    double linear[3][3];
    for (int c = 0; c < 3; c++) {
        const double* y = col(targets, c);
        double z[3];
        for (int k = 2; k >= 0; k--) {
            double s = y[k];
            for (int j = k + 1; j < 3; j++) s -= upper[k][j] * z[j];
            z[k] = s / upper[k][k];
        }
        for (int k = 0; k < 3; k++) linear[c][perm[k]] = z[k];
    }

    // The shift carries B's centroid onto A's.
    const NEWMAT::Matrix fit = morph::transform_through(linear, {cb[0], cb[1], cb[2]}, {ca[0], ca[1], ca[2]});
    for (int r = 1; r <= 3; r++)
        for (int c = 1; c <= 4; c++)
            if (!std::isfinite(fit(r, c))) return 2;
    x4x4_fit = fit;
    return 0;
}

// Centroid and covariance of the finite points of a set: the RMS change of
// the moved points between two transforms follows from them alone.
struct PointSpread {
    double mean[3] = {0, 0, 0};
    double cov[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

PointSpread spread_of(const std::vector<MatchPoint>& points)
{
    PointSpread s;
    size_t n = 0;
    for (const MatchPoint& p : points) {
        if (!morph::finite_point(p)) continue;
        for (int k = 0; k < 3; k++) s.mean[k] += coord(p, k);
        n++;
    }
    if (n == 0) return s;
    for (int k = 0; k < 3; k++) s.mean[k] /= static_cast<double>(n);
    for (const MatchPoint& p : points) {
        if (!morph::finite_point(p)) continue;
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) s.cov[j][k] += (coord(p, j) - s.mean[j]) * (coord(p, k) - s.mean[k]);
    }
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) s.cov[j][k] /= static_cast<double>(n);
    return s;
}

// RMS over the points of b -> (L b + t) for the rows d = (L | t): the
// points' own spread under L plus the move of their centroid.
double rms_of_rows(const PointSpread& s, const double d[3][4])
{
    double sum2 = 0;
    for (int r = 0; r < 3; r++) {
        double centre = d[r][3];
        for (int j = 0; j < 3; j++) {
            centre += d[r][j] * s.mean[j];
            for (int k = 0; k < 3; k++) sum2 += d[r][j] * s.cov[j][k] * d[r][k];
        }
        sum2 += centre * centre;
    }
    return std::sqrt(std::max(sum2, 0.0));
}

// RMS displacement of the points between two transforms, and the RMS
// spread of the points about their centroid under the newer one.
void change_between(const PointSpread& s, const NEWMAT::Matrix& m_old, const NEWMAT::Matrix& m_new, double& change,
                    double& spread)
{
    double d[3][4], l[3][4];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) {
            d[r][c] = m_new(r + 1, c + 1) - m_old(r + 1, c + 1);
            l[r][c] = c < 3 ? m_new(r + 1, c + 1) : 0.0;
        }
    PointSpread centred = s;
    for (double& v : centred.mean) v = 0;
    change = rms_of_rows(s, d);
    spread = rms_of_rows(centred, l);
}

// Changes below this share of the spread are rounding: a noiseless pair
// refits to the same transform up to its last bits.
constexpr double kRoundingChange = 1e-12;
// The coarse-to-fine levels: each coarser level keeps every kLevelStride-th
// point of the next, while both sets keep at least kLevelPoints.
constexpr size_t kLevelStride = 16;
constexpr size_t kLevelPoints = 2000;

// One level of the schedule: every stride-th point of each set.
struct Level {
    size_t stride = 1;
    std::vector<MatchPoint> set_a, set_b; // empty at stride 1, where the whole sets are used
    morph::KdTree kdtree_a;
    PointSpread spread_b;
};

std::vector<MatchPoint> every_nth(const std::vector<MatchPoint>& points, size_t stride)
{
    std::vector<MatchPoint> out;
    out.reserve(points.size() / stride + 1);
    for (size_t i = 0; i < points.size(); i += stride) out.push_back(points[i]);
    return out;
}

// The strides of the levels, coarsest first, ending with 1.
std::vector<size_t> level_strides(size_t size_a, size_t size_b, bool coarse_to_fine)
{
    std::vector<size_t> strides(1, 1);
    const size_t n = std::min(size_a, size_b);
    while (coarse_to_fine && n / (strides.back() * kLevelStride) >= kLevelPoints)
        strides.push_back(strides.back() * kLevelStride);
    std::reverse(strides.begin(), strides.end());
    return strides;
}

void say_round(morph::RunContext& run, int round, const morph::ICPPairScore& score)
{
    morph::say(run,
               "\t(%3d). pairs kept=%d, trimmed mean distance=%f, overlap %.3f of moving, %.3f of fixed, cost=%f\n",
               round, score.n_kept, score.d_mean, score.share_b, score.share_a, score.cost);
}

// The model's least-squares fit: 0 success, or the status of the fit that
// could not be made.
int fit_pairs_status(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                     const morph::ICPPairs& pairs, const morph::ModelChoice& model, NEWMAT::Matrix& x4x4_fit)
{
    return model.model == morph::Model::affine ? fit_affine_least_squares(points_a, points_b, pairs, x4x4_fit)
                                               : fit_model_least_squares(points_a, points_b, pairs, model, x4x4_fit);
}

// Fits the model to the kept pairs; says why when it cannot.
// Returns: true with x4x4_fit set, or false after the stop line
bool refit(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
           const morph::ICPPairs& pairs, const morph::ModelChoice& model, NEWMAT::Matrix& x4x4_fit,
           morph::RunContext& run)
{
    const int status = fit_pairs_status(points_a, points_b, pairs, model, x4x4_fit);
    if (status == kNoRotation) morph::say(run, "\tstop: the pairs fix no rotation (collinear points)\n");
    if (status == 1) morph::say(run, "\tstop: singular system (coplanar points)\n");
    if (status == 2) morph::say(run, "\tstop: the fit is not finite\n");
    return status == 0;
}

// Refuses the refinement's input.
bool refuse_icp_input(morph::RunContext& run, const char* why)
{
    morph::complain(run, "%s", why);
    morph::fail(run, morph::Failure::input, morph::Stage::trimmed_icp);
    return false;
}

// The schedule's levels, coarsest first; the finest (all points) with its
// k-d tree and spread, the coarser ones with their points only.
std::vector<Level> make_levels(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               bool coarse_to_fine)
{
    const std::vector<size_t> strides = level_strides(points_a.size(), points_b.size(), coarse_to_fine);
    std::vector<Level> levels(strides.size());
    for (size_t l = 0; l < levels.size(); l++) {
        levels[l].stride = strides[l];
        if (strides[l] > 1) {
            levels[l].set_a = every_nth(points_a, strides[l]);
            levels[l].set_b = every_nth(points_b, strides[l]);
        }
    }
    Level& finest = levels.back();
    morph::kdtree_build(points_a, finest.kdtree_a);
    finest.spread_b = spread_of(points_b);
    return levels;
}

// Says which level the rounds run on, and readies a coarser one's k-d tree
// and spread.
void begin_level(Level& level, const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b, bool last,
                 morph::RunContext& run)
{
    if (level.stride > 1)
        morph::say(run, "\t>>every %zuth point: %zu fixed, %zu moving \n", level.stride, set_a.size(), set_b.size());
    else
        morph::say(run, "\t>>all points: %zu fixed, %zu moving \n", set_a.size(), set_b.size());
    if (!last) {
        morph::kdtree_build(set_a, level.kdtree_a);
        level.spread_b = spread_of(set_b);
    }
}

// The returned M's figures in the stats.
void set_final(const morph::ICPPairScore& score, TrimmedICPStats& stats)
{
    stats.n_pairs_final = score.n_kept;
    stats.d_mean_final = score.d_mean;
    stats.cost_final = score.cost;
    stats.share_b_final = score.share_b;
    stats.share_a_final = score.share_a;
}

// A level's points of one set: its own, or the whole set at stride 1.
const std::vector<MatchPoint>& level_set(const Level& level, const std::vector<MatchPoint>& own,
                                         const std::vector<MatchPoint>& whole)
{
    return level.stride > 1 ? own : whole;
}

// Whether a score kept too few pairs to refit; says so.
bool too_few_pairs(const morph::ICPPairScore& score, morph::RunContext& run)
{
    if (score.n_kept >= kMinPairs) return false;
    morph::say(run, "\tstop: fewer than %d pairs kept\n", kMinPairs);
    return true;
}

// Scores the starting M on all points and says so.
void score_start(const std::vector<MatchPoint>& points_a, const morph::KdTree& kdtree_a,
                 const std::vector<MatchPoint>& points_b, const NEWMAT::Matrix& x4x4_affinematrix, morph::ICPCut rule,
                 morph::RunContext& run, morph::ICPPairs& pairs, morph::ICPPairScore& score, TrimmedICPStats& stats)
{
    morph::score_icp_pairs(points_a, kdtree_a, points_b, morph::affine_rows(x4x4_affinematrix), rule, run.threads,
                           pairs, score, run.cancel);
    if (score.n_kept > 0) say_round(run, 0, score);
    stats.n_pairs_start = score.n_kept;
    stats.d_mean_start = score.d_mean;
    stats.cost_start = score.cost;
    set_final(score, stats);
}

// Pairs a level's points by a rule under the best transform so far.
// Returns: false (after the stop line) when too few pairs are kept
bool pair_from_best(const std::vector<MatchPoint>& set_a, const Level& level, const std::vector<MatchPoint>& set_b,
                    const NEWMAT::Matrix& best, morph::ICPCut rule, bool single_level, morph::RunContext& run,
                    morph::ICPPairs& pairs, morph::ICPPairScore& score)
{
    if (rule == morph::ICPCut::overlap && single_level) morph::say(run, "\t>>overlap pairs \n");
    morph::score_icp_pairs(set_a, level.kdtree_a, set_b, morph::affine_rows(best), rule, run.threads, pairs, score,
                           run.cancel);
    return !too_few_pairs(score, run);
}

// Keeps the refined transform when it lowers the starting one's cost, both
// on enough pairs.
void keep_if_better(const morph::ICPPairScore& start_score, const morph::ICPPairScore& best_score,
                    const NEWMAT::Matrix& best, NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats,
                    morph::RunContext& run)
{
    if (start_score.n_kept >= kMinPairs && best_score.n_kept >= kMinPairs && best_score.cost < start_score.cost) {
        morph::say(run, "\tkeep the refined transform: cost %f -> %f, trimmed mean distance %f -> %f\n",
                   start_score.cost, best_score.cost, start_score.d_mean, best_score.d_mean);
        x4x4_affinematrix = best;
        stats.b_refined = true;
        set_final(best_score, stats);
    } else {
        morph::say(run, "\tthe refinement does not lower the cost: keep the starting transform\n");
    }
}

// True, with the failure recorded, when the run was cancelled.
bool cancelled_now(morph::RunContext& run)
{
    if (!morph::cancel_requested(run)) return false;
    morph::fail(run, morph::Failure::cancelled, morph::Stage::refinement);
    return true;
}

} // namespace

bool fit_model_to_pairs(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                        const morph::ICPPairs& pairs, const morph::ModelChoice& model, NEWMAT::Matrix& x4x4_fit)
{
    const auto fewest =
        static_cast<size_t>(model.model == morph::Model::affine ? kMinPairs : morph::kMinOrthogonalPairs);
    if (pairs.index_a.size() != pairs.index_b.size() || pairs.index_b.size() < fewest) return false;
    return fit_pairs_status(points_a, points_b, pairs, model, x4x4_fit) == 0;
}

int trimmed_pair_distance(const std::vector<MatchPoint>& points_a, const morph::KdTree& kdtree_a,
                          const std::vector<MatchPoint>& points_b, const NEWMAT::Matrix& x4x4_affinematrix,
                          morph::ICPPairs& pairs, double& d_mean)
{
    morph::ICPPairScore score;
    morph::score_icp_pairs(points_a, kdtree_a, points_b, morph::affine_rows(x4x4_affinematrix), morph::ICPCut::overlap,
                           0, pairs, score);
    d_mean = score.d_mean;
    return score.n_kept;
}

bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats)
{
    morph::RunContext run;
    return refine_affine_trimmed_icp(points_a, points_b, x4x4_affinematrix, stats, run);
}

bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats, morph::RunContext& run)
{
    return refine_affine_trimmed_icp(points_a, points_b, x4x4_affinematrix, stats, morph::ModelChoice(), run);
}

bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats,
                               const morph::ModelChoice& model, morph::RunContext& run)
{
    return refine_affine_trimmed_icp(points_a, points_b, x4x4_affinematrix, stats, model, TrimmedICPSettings(), run);
}

bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats,
                               const morph::ModelChoice& model, const TrimmedICPSettings& settings,
                               morph::RunContext& run)
{
    stats = TrimmedICPStats();
    if (points_a.empty() || points_b.empty()) return refuse_icp_input(run, "ERROR: Invalid input parameters! \n");
    const morph::NewmatLock lock(morph::newmat_mutex());
    if (!morph::is_4x4(x4x4_affinematrix) || !morph::all_entries_finite(x4x4_affinematrix))
        return refuse_icp_input(run, "ERROR: Input affine matrix is invalid! \n");

    morph::say(run, "(6). refine %s transform (trimmed ICP) \n", morph::model_name(model.model));
    std::vector<Level> levels = make_levels(points_a, points_b, settings.coarse_to_fine);
    const Level& finest = levels.back();

    // The starting M, on all points: what the result must beat. The first
    // rounds fit the generous pairs, which reach an answer from farther;
    // then the overlap's, which leave out what has no counterpart.
    const morph::ICPCut first_rule = levels.size() == 1 ? morph::ICPCut::median : morph::ICPCut::overlap;
    // On large sets each step here takes long: a cancel is looked for
    // between them too, not only between the rounds.
    if (cancelled_now(run)) return false;
    morph::ICPPairs pairs;
    morph::ICPPairScore score;
    score_start(points_a, finest.kdtree_a, points_b, x4x4_affinematrix, first_rule, run, pairs, score, stats);
    const morph::ICPPairScore start_score = score;

    NEWMAT::Matrix best = x4x4_affinematrix, fit(4, 4);
    morph::ICPPairScore best_score = score;
    int round = 0;
    // Rounds of one rule on one level from best, whose pairs of that rule
    // are at hand. A fit that hardly moves the points from the last scored
    // transform shows it converged, and is not scored.
    // Returns: true when the rounds ended at the cap
    const auto run_rounds = [&](const Level& level, morph::ICPCut rule, int cap) {
        const std::vector<MatchPoint>& set_a = level_set(level, level.set_a, points_a);
        const std::vector<MatchPoint>& set_b = level_set(level, level.set_b, points_b);
        NEWMAT::Matrix paired = best;
        double paired_mean = score.d_mean;
        for (int k = 0; k <= cap; k++) {
            if (morph::cancel_requested(run)) return false;
            if (!refit(set_a, set_b, pairs, model, fit, run)) return false;
            double change, spread;
            change_between(level.spread_b, paired, fit, change, spread);
            if (change <= settings.converged_share * paired_mean || change <= kRoundingChange * spread) return false;
            if (k == cap) break;
            stats.n_rounds = ++round;
            morph::score_icp_pairs(set_a, level.kdtree_a, set_b, morph::affine_rows(fit), rule, run.threads, pairs,
                                   score, run.cancel);
            say_round(run, round, score);
            if (too_few_pairs(score, run)) return false;
            if (score.cost < best_score.cost) {
                best = fit;
                best_score = score;
            }
            paired = fit;
            paired_mean = score.d_mean;
        }
        return cap > 0;
    };
    if (too_few_pairs(score, run)) levels.clear();
    for (size_t l = 0; l < levels.size(); l++) {
        if (cancelled_now(run)) return false;
        Level& level = levels[l];
        const std::vector<MatchPoint>& set_a = level_set(level, level.set_a, points_a);
        const std::vector<MatchPoint>& set_b = level_set(level, level.set_b, points_b);
        const bool last = l + 1 == levels.size();
        stats.n_levels++;
        if (levels.size() > 1) begin_level(level, set_a, set_b, last, run);
        const int cap = l == 0 ? settings.max_rounds : settings.max_finer_rounds;
        bool capped = false;
        for (const morph::ICPCut rule : {morph::ICPCut::median, morph::ICPCut::overlap}) {
            // Only the first level needs the generous rounds.
            if (rule == morph::ICPCut::median && l > 0) continue;
            // Each level and rule starts from the best so far, paired on the
            // level's points by the rule.
            if (cancelled_now(run)) return false;
            if (levels.size() > 1 || rule != first_rule) {
                const bool enough =
                    pair_from_best(set_a, level, set_b, best, rule, levels.size() == 1, run, pairs, score);
                best_score = score;
                if (!enough) {
                    capped = false;
                    continue;
                }
            }
            capped = run_rounds(level, rule, cap);
            if (cancelled_now(run)) return false;
        }
        if (last) stats.hit_round_cap = capped;
    }
    // A cancelled scoring kept no pair, which is no result.
    if (cancelled_now(run)) return false;

    // best_score is of all points: the finest level scored it.
    keep_if_better(start_score, best_score, best, x4x4_affinematrix, stats, run);
    return true;
}

} // namespace morph
