// The matching pipeline: initial matching, refinement, inverse projection.
#include "correspondence/corrset.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_flowfit.h"
#include "correspondence/corrset_warpfit.h"
#include "support/newmat_guard.h"

#include <cmath>
#include <cstdio>

namespace
{

// Sample size of the affine refinement's RANSAC search.
constexpr int kRansacSamplePairs = 5;
// corrset_seed refuses smaller sets with a message of its own, which a
// degenerate set that small keeps.
constexpr size_t kSeedMinPoints = 5;

bool all_coincide(const std::vector<Coord3D_PCM>& points)
{
    for (const Coord3D_PCM& p : points)
        if (!(p.x == points[0].x && p.y == points[0].y && p.z == points[0].z)) return false;
    return true;
}

// True when the normalization of the set gives finite coordinates that do
// not all coincide, and a finite matrix. It does not for a NaN or infinite
// coordinate, for coincident points (zero mean radius, infinite scale), or
// for values so large that their sums or squares overflow (an infinite mean
// radius scales every point to the origin).
bool normalizes_finitely(const std::vector<Coord3D_PCM>& points)
{
    std::vector<Coord3D_PCM> normalized;
    NEWMAT::Matrix x4x4_norm(4, 4);
    if (!q_normalize_points(points, normalized, x4x4_norm)) return false;
    for (const Coord3D_PCM& p : normalized)
        if (!morph::finite_point(p)) return false;
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 4; c++)
            if (!std::isfinite(x4x4_norm(r, c))) return false;
    return !all_coincide(normalized);
}

// Refuses, with an "ERROR: " line naming the set, a set that has no shape to
// match: its points all coincide or take fewer than 5 places (rounding in the centroid can hide that from
// the normalization) or it cannot be normalized to finite values. Checked
// before the quadratic steps, which would only carry NaN into the result.
} // namespace

bool shape_usable(const std::vector<Coord3D_PCM>& points, const char* name, morph::RunContext& run)
{
    if (all_coincide(points)) {
        morph::complain(run, "ERROR: all points of %s coincide: there is no shape to match! \n", name);
        morph::fail(run, morph::Failure::input, "input check");
        return false;
    }
    // Fewer places than a RANSAC sample has pairs: no sample could be fitted.
    const size_t n_distinct = morph::distinct_positions(points, kSeedMinPoints);
    if (n_distinct < kSeedMinPoints) {
        morph::complain(run, "ERROR: %s has only %d distinct positions, fewer than %d: there is no shape to match! \n",
                        name, static_cast<int>(n_distinct), static_cast<int>(kSeedMinPoints));
        morph::fail(run, morph::Failure::input, "input check");
        return false;
    }
    if (!normalizes_finitely(points)) {
        morph::complain(run, "ERROR: %s cannot be normalized: a coordinate is NaN, infinite or too large! \n", name);
        morph::fail(run, morph::Failure::input, "input check");
        return false;
    }
    return true;
}

bool q_swap_match_back(const std::vector<int>& arr1d_1to2index, int n_numberof2, std::vector<int>& arr1d_2to1index)
{
    morph::RunContext run;
    return q_swap_match_back(arr1d_1to2index, n_numberof2, arr1d_2to1index, run);
}

bool q_swap_match_back(const std::vector<int>& arr1d_1to2index, int n_numberof2, std::vector<int>& arr1d_2to1index,
                       morph::RunContext& run)
{
    if (n_numberof2 < 0) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, "swap back");
        return false;
    }
    for (int w : arr1d_1to2index)
        if (w < -1 || w >= n_numberof2) {
            morph::complain(run, "ERROR: Invalid input parameters! \n");
            morph::fail(run, morph::Failure::input, "swap back");
            return false;
        }
    arr1d_2to1index.assign(static_cast<size_t>(n_numberof2), -1);
    // Increasing j: of several points naming the same partner the last wins.
    for (size_t j = 0; j < arr1d_1to2index.size(); j++)
        if (arr1d_1to2index[j] != -1) arr1d_2to1index[static_cast<size_t>(arr1d_1to2index[j])] = static_cast<int>(j);
    return true;
}

bool corrset(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method,
             const int arr_voter[kFlagCount], int n_bin, int K, int n_refinemethod, int n_iter_affine,
             int n_affineweight, const bool arr_constrainter[kFlagCount], int n_iter_manifold, int K_neighbor,
             int K_candidate, std::vector<int>& arr1d_A2Bindex, std::vector<Coord3D_PCM>& vec_B_invp,
             NEWMAT::Matrix* x4x4_B2A)
{
    morph::RunContext run;
    morph::seed_from_clock(run);
    return corrset(vec_A, vec_B, n_method, arr_voter, n_bin, K, n_refinemethod, n_iter_affine, n_affineweight,
                   arr_constrainter, n_iter_manifold, K_neighbor, K_candidate, arr1d_A2Bindex, vec_B_invp, x4x4_B2A,
                   run);
}

bool corrset(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method,
             const int arr_voter[kFlagCount], int n_bin, int K, int n_refinemethod, int n_iter_affine,
             int n_affineweight, const bool arr_constrainter[kFlagCount], int n_iter_manifold, int K_neighbor,
             int K_candidate, std::vector<int>& arr1d_A2Bindex, std::vector<Coord3D_PCM>& vec_B_invp,
             NEWMAT::Matrix* x4x4_B2A, morph::RunContext& run)
{
    CorrsetStages stages;
    return corrset(vec_A, vec_B, n_method, arr_voter, n_bin, K, n_refinemethod, n_iter_affine, n_affineweight,
                   arr_constrainter, n_iter_manifold, K_neighbor, K_candidate, arr1d_A2Bindex, vec_B_invp, x4x4_B2A,
                   stages, run);
}

bool corrset(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method,
             const int arr_voter[kFlagCount], int n_bin, int K, int n_refinemethod, int n_iter_affine,
             int n_affineweight, const bool arr_constrainter[kFlagCount], int n_iter_manifold, int K_neighbor,
             int K_candidate, std::vector<int>& arr1d_A2Bindex, std::vector<Coord3D_PCM>& vec_B_invp,
             NEWMAT::Matrix* x4x4_B2A, CorrsetStages& stages, morph::RunContext& run)
{
    return corrset(vec_A, vec_B, n_method, arr_voter, n_bin, K, n_refinemethod, n_iter_affine, n_affineweight,
                   arr_constrainter, n_iter_manifold, K_neighbor, K_candidate, arr1d_A2Bindex, vec_B_invp, x4x4_B2A,
                   morph::ModelChoice(), stages, run);
}

bool corrset(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method,
             const int arr_voter[kFlagCount], int n_bin, int K, int n_refinemethod, int n_iter_affine,
             int n_affineweight, const bool arr_constrainter[kFlagCount], int n_iter_manifold, int K_neighbor,
             int K_candidate, std::vector<int>& arr1d_A2Bindex, std::vector<Coord3D_PCM>& vec_B_invp,
             NEWMAT::Matrix* x4x4_B2A, const morph::ModelChoice& model, CorrsetStages& stages, morph::RunContext& run)
{
    // newmat is shared by every run of the process; one run at a time uses it.
    const morph::NewmatLock lock(morph::newmat_mutex());
    morph::say(run, "(1). make length(A) always < length(B) \n");
    const bool b_swap = vec_A.size() > vec_B.size();
    const std::vector<Coord3D_PCM>& vec_1 = b_swap ? vec_B : vec_A;
    const std::vector<Coord3D_PCM>& vec_2 = b_swap ? vec_A : vec_B;

    morph::say(run, "(2). initial matching \n");
    if (vec_1.size() >= kSeedMinPoints && vec_2.size() >= kSeedMinPoints &&
        !(shape_usable(vec_A, "point set A", run) && shape_usable(vec_B, "point set B", run)))
        return false;
    std::vector<Coord3D_PCM> vec_1_norm, vec_2_norm;
    NEWMAT::Matrix x4x4_norm_1(4, 4), x4x4_norm_2(4, 4);
    ValueMatrix arr_dismatrix_1, arr_dismatrix_2, arr_votematrix;
    std::vector<int> arr1d_initial;
    // Only the manifold refinement reads the distance and vote matrices; the
    // others take the initial match from the lean path, which never holds them.
    const bool b_seeded =
        n_refinemethod == kRefineManifold
            ? corrset_seed(vec_1, vec_2, n_method, K, arr_voter, n_bin, vec_1_norm, vec_2_norm, x4x4_norm_1,
                           x4x4_norm_2, arr_dismatrix_1, arr_dismatrix_2, arr_votematrix, arr1d_initial, run)
            : corrset_seed_lean(vec_1, vec_2, n_method, K, arr_voter, n_bin, vec_1_norm, vec_2_norm, x4x4_norm_1,
                                x4x4_norm_2, arr1d_initial, run);
    if (!b_seeded) {
        morph::complain(run, "ERROR: corrset_seed() return false! \n");
        // corrset_seed has recorded why; this keeps a stage for any other.
        morph::fail(run, morph::Failure::input, "initial matching");
        return false;
    }
    if (n_refinemethod != kRefineManifold) {
        // The affine refinement reads the vote matrix for its shape only.
        arr_votematrix.resize(vec_1.size());
        arr_votematrix[0].assign(vec_2.size(), 0.0);
    }

    stages.initial = arr1d_initial;
    stages.swapped = b_swap;
    std::vector<int> arr1d_working = arr1d_initial;
    std::vector<double> arr1d_cost;
    // Zeroed so that a search that accepts nothing is seen, not read as garbage.
    NEWMAT::Matrix x4x4_T(4, 4);
    x4x4_T = 0.0;

    const bool b_affine = n_refinemethod == kRefineAffine;
    if (b_affine) {
        morph::say(run, "(3). refine matching - affine based \n");
        // A rotation between the normalized sets is a similarity between the
        // caller's; this scale makes it rigid there.
        const double d_rigid_scale = x4x4_norm_1(1, 1) / x4x4_norm_2(1, 1);
        if (!corrset_warpfit(arr1d_initial, vec_1_norm, vec_2_norm, arr_votematrix, n_iter_affine, kRansacSamplePairs,
                             n_affineweight, model, d_rigid_scale, arr1d_cost, x4x4_T, arr1d_working, run)) {
            morph::complain(run, "ERROR: corrset_warpfit() return false! \n");
            morph::fail(run, morph::Failure::internal, "affine refinement");
            return false;
        }
        if (x4x4_T.IsZero()) {
            morph::complain(run, "ERROR: corrset_warpfit() found no usable affine transform! \n");
            morph::fail(run, morph::Failure::input, "affine refinement");
            return false;
        }
    } else if (n_refinemethod == kRefineManifold) {
        morph::say(run, "(3). refine matching - manifold based \n");
        if (!corrset_flowfit(arr1d_initial, vec_1_norm, vec_2_norm, arr_dismatrix_1, arr_dismatrix_2, arr_votematrix,
                             arr_constrainter, n_iter_manifold, K_neighbor, K_candidate, arr1d_cost, arr1d_working,
                             run)) {
            morph::complain(run, "ERROR: corrset_flowfit() return false! \n");
            morph::fail(run, morph::Failure::internal, "manifold refinement");
            return false;
        }
        morph::say(run, "(4). kill multi-match by only keep one pair that has lowest match cost \n");
        if (!q_killbadmultimatch_keeplowestcost(arr1d_working, arr1d_cost, static_cast<int>(vec_2.size()), run)) {
            morph::complain(run, "ERROR: q_kill_badmultimatch_manifold() return false! \n");
            morph::fail(run, morph::Failure::internal, "multi-match removal");
            return false;
        }
    }

    morph::say(run, "(5). do some transfroms according to the result of step (1)! \n");
    std::vector<int> arr1d_result;
    NEWMAT::Matrix x4x4_M(4, 4);
    try {
        if (!b_swap) {
            morph::say(run, "\tvec_1=vec_A,vec_2=vec_B --> do nothing\n");
            arr1d_result = arr1d_working;
        } else {
            morph::say(run, "\tvec_1=vec_B,vec_2=vec_A --> do swap!\n");
            if (!q_swap_match_back(arr1d_working, static_cast<int>(vec_A.size()), arr1d_result, run)) return false;
        }
        if (b_affine) {
            // Products left to right, each inverse a full 4x4 inversion.
            const NEWMAT::Matrix x4x4_norm_1_inv = x4x4_norm_1.i();
            x4x4_M = x4x4_norm_1_inv * x4x4_T;
            x4x4_M = x4x4_M * x4x4_norm_2;
            if (b_swap) {
                const NEWMAT::Matrix x4x4_inv = x4x4_M.i();
                x4x4_M = x4x4_inv;
            }
        }
    } catch (NEWMAT::BaseException&) {
        morph::complain(run, "ERROR: the affine transform cannot be inverted! \n");
        morph::fail(run, morph::Failure::input, "transform");
        return false;
    }

    std::vector<Coord3D_PCM> vec_invp;
    if (b_affine) {
        // Row 4 is not divided out: M is affine.
        morph::apply_affine(x4x4_M, vec_B, vec_invp);
        // A transform near a singular one can still overflow; such a result
        // is no registration and must not reach a file.
        for (const Coord3D_PCM& p : vec_invp)
            if (!morph::finite_point(p)) {
                morph::complain(run, "ERROR: the inverse projection of point set B has non-finite coordinates! \n");
                morph::fail(run, morph::Failure::input, "inverse projection");
                return false;
            }
    }

    arr1d_A2Bindex = arr1d_result;
    if (b_affine) {
        vec_B_invp = vec_invp;
        if (x4x4_B2A != nullptr) *x4x4_B2A = x4x4_M;
    }

    morph::say(run, "(5). print matching result \n");
    for (size_t j = 0; j < arr1d_A2Bindex.size(); j++)
        morph::say(run, "\t(%4d).   vec1[%d] --> vec2[%d]\n", static_cast<int>(j), static_cast<int>(j),
                   arr1d_A2Bindex[j]);
    return true;
}
