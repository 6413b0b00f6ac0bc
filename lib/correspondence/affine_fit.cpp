/*
 * Fits a 3D affine matrix to paired points and measures how well a matrix carries set B onto set
 * A. The fit normalizes both sets, solves a homogeneous linear system by singular value
 * decomposition and then undoes the normalization. The error is the sum, over the points of A, of
 * the distance to the nearest moved point of B; one path fills the full distance matrix, the other
 * asks a k-d tree and can stop early at a bound. The overloads without a run context make a local
 * one and forward to those that take it.
 */
#include "correspondence/affine_fit.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_normalize.h"
#include "support/newmat_guard.h"

#include <newmat/newmatap.h>

#include <cmath>
#include <limits>

namespace morph
{

namespace
{

// Unknowns of the homogeneous affine system: 12 parameters and the scale.
constexpr int kAffineUnknowns = 13;
// The singular value whose exact zero marks a rank-deficient system.
constexpr int kDegenerateSingularValue = 12;
// Points of A between two looks at a falling stopping bound.
constexpr size_t kBoundRefreshEvery = 64;

const char kInvalidInput[] = "ERROR: Invalid input parameters! \n";
const char kInvalidMatrix[] = "ERROR: Input affine matrix is invalid! \n";

// True when the normalization can be undone: its scale is finite and not 0.
bool invertible_normalization(const NEWMAT::Matrix& n)
{
    const double s = n(1, 1);
    return std::isfinite(s) && s != 0;
}

// The checks both error functions make, with their messages.
bool invp_input_usable(const morph::PointSet& set_a, const morph::PointSet& set_b, const NEWMAT::Matrix& m,
                       morph::RunContext& run)
{
    // Callers run this before they write any output, so a rejected call leaves their results as
    // they were.
    if (set_a.empty() || set_b.empty()) {
        morph::complain(run, "%s", kInvalidInput);
        morph::fail(run, morph::Failure::input, morph::Stage::inverse_projection_error);
        return false;
    }
    if (!morph::is_4x4(m)) {
        morph::complain(run, "%s", kInvalidMatrix);
        morph::fail(run, morph::Failure::input, morph::Stage::inverse_projection_error);
        return false;
    }
    return true;
}

} // namespace

// An invalid outcome returns before the matrix is touched, while a degenerate one leaves a 4x4
// matrix of zeros. Source and target points are paired by index, so both sets must have the same
// length and order.
FitOutcome fit_affine_svd(const PointSet& arr_source, const PointSet& arr_target, NEWMAT::Matrix& x4x4_affinematrix,
                          RunContext& run)
{
    // Declared first, so it is released last, after the local NEWMAT matrices below have been
    // destroyed.
    const NewmatLock lock(newmat_mutex());
    const size_t n_pairs = arr_source.size();
    if (n_pairs < static_cast<size_t>(kMinAffinePairs) || arr_target.size() != n_pairs) return FitOutcome::invalid;
    if (!is_4x4(x4x4_affinematrix)) x4x4_affinematrix.ReSize(4, 4);

    std::vector<MatchPoint> src_norm, tar_norm;
    NEWMAT::Matrix x4x4_src_norm(4, 4), x4x4_tar_norm(4, 4);
    normalize_point_set(arr_source, src_norm, x4x4_src_norm, run);
    normalize_point_set(arr_target, tar_norm, x4x4_tar_norm, run);
    // Coincident or non-finite points normalize to NaN; the decomposition
    // would not converge on them, so such a sample counts as degenerate.
    if (!all_points_finite(src_norm) || !all_points_finite(tar_norm) || !invertible_normalization(x4x4_src_norm) ||
        !invertible_normalization(x4x4_tar_norm)) {
        x4x4_affinematrix = 0.0;
        return FitOutcome::degenerate;
    }

    // Each pair gives three equations, one for each target coordinate.
    const int n_rows = 3 * static_cast<int>(n_pairs);
    NEWMAT::Matrix design(n_rows, kAffineUnknowns);
    design = 0.0;
    for (size_t k = 0; k < n_pairs; k++) {
        const MatchPoint& p = src_norm[k];
        const double q[3] = {tar_norm[k].x, tar_norm[k].y, tar_norm[k].z};
        for (int r = 0; r < 3; r++) {
            // NEWMAT indices start at 1. For pair k = 2 and coordinate r = 1 the row is 3 * 2 + 1
            // + 1 = 8, and the source point goes into columns 5 to 8, the unknowns of the matrix's
            // second row.
            const int row = 3 * static_cast<int>(k) + r + 1;
            design(row, 4 * r + 1) = p.x;
            design(row, 4 * r + 2) = p.y;
            design(row, 4 * r + 3) = p.z;
            design(row, 4 * r + 4) = 1.0;
            // Moving the target to the left side makes the equation homogeneous: row r of the
            // affine matrix times (p, 1), minus q[r] times the scale, equals 0.
            design(row, kAffineUnknowns) = -q[r];
        }
    }

    NEWMAT::DiagonalMatrix singular_values;
    NEWMAT::Matrix left_vectors, right_vectors;
    try {
        NEWMAT::SVD(design, singular_values, left_vectors, right_vectors, true, true);
    } catch (NEWMAT::ConvergenceException&) {
        x4x4_affinematrix = 0.0;
        return FitOutcome::degenerate;
    }
    // The values come in descending order, so a zero in place 12 means place 13 is zero too. At
    // least two independent solutions then exist and no single matrix can be chosen.
    if (singular_values(kDegenerateSingularValue) == 0) {
        x4x4_affinematrix = 0.0;
        return FitOutcome::degenerate;
    }

    // Right singular vector of the smallest singular value, scaled so that
    // its last component is 1.
    double h[kAffineUnknowns + 1];
    // Slot 0 stays unused so that h has the same 1-based numbering as the columns of the design
    // matrix.
    for (int j = 1; j <= kAffineUnknowns; j++) h[j] = right_vectors(j, kAffineUnknowns);
    const double h13 = h[kAffineUnknowns];
    for (int j = 1; j <= kAffineUnknowns; j++) h[j] /= h13;

    NEWMAT::Matrix t_norm(4, 4);
    // This reverses the column layout used above: r = 1, c = 2 reads h[7] into t_norm(2, 3), the
    // factor of p.z in the y equation.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) t_norm(r + 1, c + 1) = h[4 * r + c + 1];
    t_norm(4, 1) = 0;
    t_norm(4, 2) = 0;
    t_norm(4, 3) = 0;
    t_norm(4, 4) = 1;

    // The fitted matrix maps normalized source to normalized target. Read from right to left, the
    // product normalizes a source point, maps it, and takes the result back to target coordinates;
    // the order of the factors matters.
    const NEWMAT::Matrix tar_norm_inv = x4x4_tar_norm.i();
    NEWMAT::Matrix denormalized = tar_norm_inv * t_norm;
    denormalized = denormalized * x4x4_src_norm;
    x4x4_affinematrix = denormalized;
    return FitOutcome::fitted;
}

// Returns true with the full sum, or false as soon as the sum reaches the bound, in which case
// d_total holds only a partial sum. Stopping early is sound because no term is negative, so the
// sum cannot fall again.
bool score_invp_total(const PointSet& set_a, const PointSet& moved, KdTree& tree,
                      const std::function<double()>& stop_bound, double& d_total)
{
    d_total = 0;
    double d_stop = stop_bound();
    const size_t size_a = set_a.size();
    kdtree_build(moved, tree, false);
    // With no points in the tree there is nothing to query, and each point of A adds the starting
    // minimum.
    const bool empty = tree.x.empty();
    uint32_t hint = empty ? 0 : kdtree_first_leaf(tree);
    for (size_t h = 0; h < size_a; h++) {
        // The bound is read again at h = 64, 128 and so on. If it falls in between, the older,
        // higher value only delays the stop.
        if (h > 0 && h % kBoundRefreshEvery == 0) d_stop = stop_bound();
        const MatchPoint& a = set_a[h];
        // Each term is the running minimum: 1e38 unless a distance is
        // strictly smaller, and sqrt is monotone, so the smallest squared
        // sum gives the smallest distance. A point with a NaN or infinite
        // coordinate is at a NaN or infinite distance from every point.
        double d_min = kRunningMinStart;
        if (!empty && morph::finite_point(a)) {
            const double d = std::sqrt(kdtree_nearest_squared(tree, a.x, a.y, a.z, hint));
            if (d_min > d) d_min = d;
        }
        d_total += d_min;
        // A sum equal to the bound also stops, even at the last point, so true means strictly
        // below the bound last read.
        if (d_total >= d_stop) return false;
    }
    return true;
}

bool fit_affine_3d(const std::vector<MatchPoint>& arr_source, const std::vector<MatchPoint>& arr_target,
                   NEWMAT::Matrix& x4x4_affinematrix)
{
    morph::RunContext run;
    return fit_affine_3d(arr_source, arr_target, x4x4_affinematrix, run);
}

// Only invalid input returns false. A degenerate sample is reported as a message but still returns
// true, with the matrix set to zeros, so the return value alone does not show that a fit was
// found.
bool fit_affine_3d(const std::vector<MatchPoint>& arr_source, const std::vector<MatchPoint>& arr_target,
                   NEWMAT::Matrix& x4x4_affinematrix, morph::RunContext& run)
{
    const morph::FitOutcome outcome = morph::fit_affine_svd(arr_source, arr_target, x4x4_affinematrix, run);
    if (outcome == morph::FitOutcome::invalid) {
        morph::complain(run, "%s", kInvalidInput);
        morph::fail(run, morph::Failure::input, morph::Stage::affine_fit);
        return false;
    }
    if (outcome == morph::FitOutcome::degenerate) morph::say(run, "Degenerate singular values in SVD! \n");
    return true;
}

bool inverse_projection_errors(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err, double& d_invp_err)
{
    morph::RunContext run;
    return inverse_projection_errors(set_a, set_b, x4x4_affinematrix, arr_invp_err, d_invp_err, run);
}

// Compares every pair, so time and memory grow with the product of the two set sizes. Row h holds
// the distances from point h of A to each moved point of B, and the total adds up the row minima.
bool inverse_projection_errors(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err, double& d_invp_err,
                               morph::RunContext& run)
{
    if (!invp_input_usable(set_a, set_b, x4x4_affinematrix, run)) return false;
    const size_t size_a = set_a.size(), size_b = set_b.size();
    arr_invp_err.assign(size_a, std::vector<double>(size_b, 0.0));
    morph::PointSet moved;
    morph::apply_affine(x4x4_affinematrix, set_b, moved);

    d_invp_err = 0;
    for (size_t h = 0; h < size_a; h++) {
        double d_min = kRunningMinStart;
        std::vector<double>& row = arr_invp_err[h];
        for (size_t k = 0; k < size_b; k++) {
            const double dx = set_a[h].x - moved[k].x;
            const double dy = set_a[h].y - moved[k].y;
            const double dz = set_a[h].z - moved[k].z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            row[k] = d;
            // A NaN distance fails this comparison, so it is stored in the row but cannot become
            // the minimum.
            if (d_min > d) d_min = d;
        }
        d_invp_err += d_min;
    }
    return true;
}

bool inverse_projection_error_total(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                                    const NEWMAT::Matrix& x4x4_affinematrix, double& d_invp_err)
{
    morph::RunContext run;
    return inverse_projection_error_total(set_a, set_b, x4x4_affinematrix, d_invp_err, run);
}

// Gives the total without storing the pair distances, by searching a tree of the moved points for
// each point of A.
bool inverse_projection_error_total(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                                    const NEWMAT::Matrix& x4x4_affinematrix, double& d_invp_err, morph::RunContext& run)
{
    if (!invp_input_usable(set_a, set_b, x4x4_affinematrix, run)) return false;
    morph::PointSet moved;
    morph::apply_affine(x4x4_affinematrix, set_b, moved);
    morph::KdTree tree;
    // With an infinite bound the sum, whose terms are capped by the starting minimum, does not
    // stop early, so the returned flag can be ignored.
    morph::score_invp_total(
        set_a, moved, tree, [] { return std::numeric_limits<double>::infinity(); }, d_invp_err);
    return true;
}

} // namespace morph
