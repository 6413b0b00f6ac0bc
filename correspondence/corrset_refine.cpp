// Refinement of a registration: trimmed affine iterative closest points.
#include "correspondence/corrset_refine.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_checks.h"
#include "support/newmat_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{

// Pairs farther than this many median pair distances are cut.
constexpr double kCutFactor = 2.5;
// Rounds of pairing and refitting at most.
constexpr int kMaxRounds = 100;
// The search has converged when the moved points change by less than this
// share of their spread (RMS over the points of B) between two rounds.
constexpr double kConvergedChange = 1e-9;
// Fewest kept pairs that can fix (and be scored against) 12 parameters.
constexpr int kMinPairs = 4;
// A system whose smallest pivot is below this share of the largest is taken
// as singular: the kept points of B (nearly) lie in one plane or on one line.
constexpr double kRankTolerance = 1e-9;

const double kInf = std::numeric_limits<double>::infinity();

bool is_finite(const Coord3D_PCM& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

double coord(const Coord3D_PCM& p, int axis)
{
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

double dist2(const Coord3D_PCM& a, const Coord3D_PCM& b)
{
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Status of a refit whose pairs fix no rotation.
constexpr int kNoRotation = 3;

// Least squares a ~ T b over the kept pairs with T of a rigid (scale 1) or
// similarity model.
// Returns: 0 success, kNoRotation when the pairs fix no rotation.
int fit_model_least_squares(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                            const morph::ICPPairs& pairs, const morph::ModelChoice& model, NEWMAT::Matrix& x4x4_fit)
{
    morph::PointSet source, target;
    source.reserve(pairs.arr_indexB.size());
    target.reserve(pairs.arr_indexA.size());
    for (size_t r = 0; r < pairs.arr_indexB.size(); r++) {
        source.push_back(vec_B[static_cast<size_t>(pairs.arr_indexB[r])]);
        target.push_back(vec_A[static_cast<size_t>(pairs.arr_indexA[r])]);
    }
    const morph::OrthogonalFitSettings settings{model.model == morph::Model::similarity, 1.0, model.b_mirror};
    if (!morph::fit_orthogonal_model(source, target, settings, x4x4_fit) || x4x4_fit.IsZero()) return kNoRotation;
    return 0;
}

// Linear least squares a ~ L b + t over the kept pairs, centred on both
// centroids and solved by a Householder QR with column pivoting.
// Returns: 0 success, 1 singular (coplanar or collinear points), 2 not finite.
int fit_affine_least_squares(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                             const morph::ICPPairs& pairs, NEWMAT::Matrix& x4x4_fit)
{
    const int n = static_cast<int>(pairs.arr_indexB.size());

    double cb[3] = {0, 0, 0}, ca[3] = {0, 0, 0};
    for (int r = 0; r < n; r++) {
        const Coord3D_PCM& b = vec_B[pairs.arr_indexB[r]];
        const Coord3D_PCM& a = vec_A[pairs.arr_indexA[r]];
        for (int k = 0; k < 3; k++) {
            cb[k] += coord(b, k);
            ca[k] += coord(a, k);
        }
    }
    for (int k = 0; k < 3; k++) {
        cb[k] /= n;
        ca[k] /= n;
    }

    // Column-major n x 3 blocks: X the centred sources, Y the centred targets.
    std::vector<double> X(3 * static_cast<size_t>(n)), Y(3 * static_cast<size_t>(n));
    for (int r = 0; r < n; r++) {
        const Coord3D_PCM& b = vec_B[pairs.arr_indexB[r]];
        const Coord3D_PCM& a = vec_A[pairs.arr_indexA[r]];
        for (int k = 0; k < 3; k++) {
            X[k * static_cast<size_t>(n) + r] = coord(b, k) - cb[k];
            Y[k * static_cast<size_t>(n) + r] = coord(a, k) - ca[k];
        }
    }
    auto col = [n](std::vector<double>& m, int c) { return m.data() + c * static_cast<size_t>(n); };

    int perm[3] = {0, 1, 2};
    double R[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    std::vector<double> v(static_cast<size_t>(n));
    for (int k = 0; k < 3; k++) {
        // Pivot: the remaining column of largest norm below row k.
        int piv = k;
        double piv_norm2 = -1;
        for (int c = k; c < 3; c++) {
            const double* x = col(X, perm[c]);
            double s = 0;
            for (int r = k; r < n; r++) s += x[r] * x[r];
            if (s > piv_norm2) {
                piv_norm2 = s;
                piv = c;
            }
        }
        std::swap(perm[k], perm[piv]);
        for (int j = 0; j < k; j++) std::swap(R[j][k], R[j][piv]);
        double* x = col(X, perm[k]);
        double norm = std::sqrt(piv_norm2);
        if (!std::isfinite(norm)) return 2;
        double alpha = x[k] > 0 ? -norm : norm;
        R[k][k] = alpha;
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
            double* y = col(X, perm[c]);
            reflect(y);
            R[k][c] = y[k];
        }
        for (int c = 0; c < 3; c++) reflect(col(Y, c));
    }
    if (!(std::fabs(R[2][2]) > kRankTolerance * std::fabs(R[0][0]))) return 1;

    // Back substitution: R Z = (Q^T Y) rows 0..2; the solution of the
    // unpivoted system has row perm[k] = row k of Z. Column c of the
    // solution is row c of L.
    double L[3][3];
    for (int c = 0; c < 3; c++) {
        const double* y = col(Y, c);
        double z[3];
        for (int k = 2; k >= 0; k--) {
            double s = y[k];
            for (int j = k + 1; j < 3; j++) s -= R[k][j] * z[j];
            z[k] = s / R[k][k];
        }
        for (int k = 0; k < 3; k++) L[c][perm[k]] = z[k];
    }

    NEWMAT::Matrix fit(4, 4);
    for (int r = 0; r < 3; r++) {
        double t = ca[r];
        for (int k = 0; k < 3; k++) {
            fit(r + 1, k + 1) = L[r][k];
            t -= L[r][k] * cb[k];
        }
        fit(r + 1, 4) = t;
    }
    fit(4, 1) = 0;
    fit(4, 2) = 0;
    fit(4, 3) = 0;
    fit(4, 4) = 1;
    for (int r = 1; r <= 3; r++)
        for (int c = 1; c <= 4; c++)
            if (!std::isfinite(fit(r, c))) return 2;
    x4x4_fit = fit;
    return 0;
}

// RMS displacement of the finite points of B between two transforms, as a
// share of the RMS spread of the points under the newer one.
double relative_change(const std::vector<Coord3D_PCM>& vec_B, const NEWMAT::Matrix& m_old, const NEWMAT::Matrix& m_new)
{
    const morph::AffineRows rows_old = morph::affine_rows(m_old), rows_new = morph::affine_rows(m_new);
    std::vector<Coord3D_PCM> moved;
    double moved_sum[3] = {0, 0, 0}, change2 = 0;
    for (const Coord3D_PCM& b : vec_B) {
        if (!is_finite(b)) continue;
        Coord3D_PCM p = morph::apply_affine(rows_new, b);
        change2 += dist2(p, morph::apply_affine(rows_old, b));
        moved_sum[0] += p.x;
        moved_sum[1] += p.y;
        moved_sum[2] += p.z;
        moved.push_back(p);
    }
    if (moved.empty()) return 0;
    Coord3D_PCM centre;
    centre.x = moved_sum[0] / static_cast<double>(moved.size());
    centre.y = moved_sum[1] / static_cast<double>(moved.size());
    centre.z = moved_sum[2] / static_cast<double>(moved.size());
    double spread2 = 0;
    for (const Coord3D_PCM& p : moved) spread2 += dist2(p, centre);
    if (!(spread2 > 0)) return change2 > 0 ? kInf : 0;
    return std::sqrt(change2 / spread2);
}

// Median of the values (the mean of the two middle ones for an even count).
double median_of(std::vector<double> values)
{
    const size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + half, values.end());
    double median = values[half];
    if (values.size() % 2 == 0) {
        double below = *std::max_element(values.begin(), values.begin() + half);
        median = below / 2 + median / 2;
    }
    return median;
}

// Pairs each finite query point with its nearest point of the tree, cuts
// those beyond kCutFactor times the median distance, and appends the kept
// ones in query order. Returns the sum of the kept distances.
double pair_and_cut(const std::vector<Coord3D_PCM>& queries, const morph::KdTree& tree,
                    std::vector<int>& arr_query_index, std::vector<int>& arr_tree_index)
{
    std::vector<int> partner(queries.size(), -1);
    std::vector<double> dist(queries.size(), kInf), valid;
    for (size_t i = 0; i < queries.size(); i++) {
        double d2;
        int j = morph::kdtree_nearest(tree, queries[i], d2);
        if (j < 0 || !std::isfinite(d2)) continue;
        partner[i] = j;
        dist[i] = std::sqrt(d2);
        valid.push_back(dist[i]);
    }
    if (valid.empty()) return 0;
    const double cut = kCutFactor * median_of(valid);
    // Summed in query order, so the score does not depend on the median's
    // partial sort.
    double sum = 0;
    for (size_t i = 0; i < queries.size(); i++)
        if (partner[i] >= 0 && dist[i] <= cut) {
            sum += dist[i];
            arr_query_index.push_back(static_cast<int>(i));
            arr_tree_index.push_back(partner[i]);
        }
    return sum;
}

} // namespace

int q_trimmed_pair_distance(const std::vector<Coord3D_PCM>& vec_A, const morph::KdTree& kdtree_A,
                            const std::vector<Coord3D_PCM>& vec_B, const NEWMAT::Matrix& x4x4_affinematrix,
                            morph::ICPPairs& pairs, double& d_mean)
{
    pairs.arr_indexA.clear();
    pairs.arr_indexB.clear();
    d_mean = -1;
    // A point of B that is not finite, or overflows when moved, stays
    // non-finite and so is neither a query nor in the tree.
    std::vector<Coord3D_PCM> moved;
    morph::apply_affine(x4x4_affinematrix, vec_B, moved);
    for (size_t i = 0; i < vec_B.size(); i++)
        if (!is_finite(vec_B[i])) moved[i].x = kInf;
    morph::KdTree kdtree_moved;
    morph::kdtree_build(moved, kdtree_moved);

    double sum = pair_and_cut(moved, kdtree_A, pairs.arr_indexB, pairs.arr_indexA);
    sum += pair_and_cut(vec_A, kdtree_moved, pairs.arr_indexA, pairs.arr_indexB);
    const int n_kept = static_cast<int>(pairs.arr_indexB.size());
    if (n_kept > 0) d_mean = sum / n_kept;
    return n_kept;
}

bool q_affine_refine_trimmedICP(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                                NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats)
{
    morph::RunContext run;
    return q_affine_refine_trimmedICP(vec_A, vec_B, x4x4_affinematrix, stats, run);
}

bool q_affine_refine_trimmedICP(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                                NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats, morph::RunContext& run)
{
    return q_affine_refine_trimmedICP(vec_A, vec_B, x4x4_affinematrix, stats, morph::ModelChoice(), run);
}

bool q_affine_refine_trimmedICP(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                                NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats,
                                const morph::ModelChoice& model, morph::RunContext& run)
{
    stats = TrimmedICPStats();
    if (vec_A.empty() || vec_B.empty()) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, "trimmed ICP");
        return false;
    }
    const morph::NewmatLock lock(morph::newmat_mutex());
    if (!morph::is_4x4(x4x4_affinematrix) || !morph::all_entries_finite(x4x4_affinematrix)) {
        morph::complain(run, "ERROR: Input affine matrix is invalid! \n");
        morph::fail(run, morph::Failure::input, "trimmed ICP");
        return false;
    }

    morph::say(run, "(6). refine %s transform (trimmed ICP) \n", morph::model_name(model.model));
    morph::KdTree kdtree_A;
    morph::kdtree_build(vec_A, kdtree_A);

    morph::ICPPairs pairs;
    double d_mean;
    int n_kept = q_trimmed_pair_distance(vec_A, kdtree_A, vec_B, x4x4_affinematrix, pairs, d_mean);
    if (n_kept > 0) morph::say(run, "\t(%3d). pairs kept=%d, trimmed mean distance=%f\n", 0, n_kept, d_mean);
    stats.n_pairs_start = n_kept;
    stats.d_mean_start = d_mean;
    stats.n_pairs_final = n_kept;
    stats.d_mean_final = d_mean;

    NEWMAT::Matrix best = x4x4_affinematrix, current = x4x4_affinematrix, fit(4, 4);
    double best_mean = d_mean;
    int best_kept = n_kept;
    if (n_kept < kMinPairs) morph::say(run, "\tstop: fewer than %d pairs kept\n", kMinPairs);
    for (int round = 1; n_kept >= kMinPairs && round <= kMaxRounds; round++) {
        if (morph::cancel_requested(run)) {
            morph::fail(run, morph::Failure::cancelled, "refinement");
            return false;
        }
        int status = model.model == morph::Model::affine ? fit_affine_least_squares(vec_A, vec_B, pairs, fit)
                                                         : fit_model_least_squares(vec_A, vec_B, pairs, model, fit);
        if (status == kNoRotation) {
            morph::say(run, "\tstop: the pairs fix no rotation (collinear points)\n");
            break;
        }
        if (status == 1) {
            morph::say(run, "\tstop: singular system (coplanar points)\n");
            break;
        }
        if (status == 2) {
            morph::say(run, "\tstop: the fit is not finite\n");
            break;
        }
        stats.n_rounds = round;
        n_kept = q_trimmed_pair_distance(vec_A, kdtree_A, vec_B, fit, pairs, d_mean);
        morph::say(run, "\t(%3d). pairs kept=%d, trimmed mean distance=%f\n", round, n_kept, d_mean);
        if (n_kept < kMinPairs) {
            morph::say(run, "\tstop: fewer than %d pairs kept\n", kMinPairs);
            break;
        }
        if (d_mean < best_mean) {
            best = fit;
            best_mean = d_mean;
            best_kept = n_kept;
        }
        double change = relative_change(vec_B, current, fit);
        current = fit;
        if (change < kConvergedChange) break;
    }

    if (stats.n_pairs_start >= kMinPairs && best_mean < stats.d_mean_start) {
        morph::say(run, "\tkeep the refined transform: trimmed mean distance %f -> %f\n", stats.d_mean_start,
                   best_mean);
        x4x4_affinematrix = best;
        stats.b_refined = true;
        stats.n_pairs_final = best_kept;
        stats.d_mean_final = best_mean;
    } else {
        morph::say(run, "\tthe refinement does not lower the trimmed mean distance: keep the starting transform\n");
    }
    return true;
}
