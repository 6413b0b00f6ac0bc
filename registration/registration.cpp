#include "registration/registration.h"

#include "correspondence/corrset.h"
#include "correspondence/corrset_multimatch.h"
#include "correspondence/corrset_refine.h"
#include "correspondence/corrset_warpfit.h"

#include <newmat/newmat.h>

#include <chrono>

namespace morph
{

namespace
{

// Fixed engine settings of a registration.
constexpr int kDistanceEuclidean = 0;
constexpr int kHistogramBins = 10;
constexpr int kGeodesicNeighbours = 14;
constexpr int kRansacIterations = 2000;
constexpr int kAffineWeight = 10;
constexpr int kManifoldPasses = 50;
constexpr int kManifoldNeighbours = 15;
constexpr int kManifoldCandidates = 20;
// Flags 0, 1 and 2 are set: all three context voters, all constraints.
constexpr int kFlagsSet = 3;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void copy_matrix(const NEWMAT::Matrix& m, double out[4][4])
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[r][c] = m(r + 1, c + 1);
}

// Carries every point by M as corrset does: one 4 x N block product, row 4
// not divided out.
PointSet transform_points(const NEWMAT::Matrix& x4x4_M, const PointSet& points)
{
    const int n = static_cast<int>(points.size());
    NEWMAT::Matrix X(4, n);
    for (int i = 1; i <= n; i++) {
        const Coord3D_PCM& p = points[static_cast<size_t>(i - 1)];
        X(1, i) = p.x;
        X(2, i) = p.y;
        X(3, i) = p.z;
        X(4, i) = 1;
    }
    const NEWMAT::Matrix Y = x4x4_M * X;
    PointSet out(points.size());
    for (int i = 1; i <= n; i++) out[static_cast<size_t>(i - 1)] = {Y(1, i), Y(2, i), Y(3, i)};
    return out;
}

int count_matched(const std::vector<int>& match)
{
    int n = 0;
    for (int m : match)
        if (m != -1) n++;
    return n;
}

} // namespace

bool register_point_sets(const PointSet& fixed, const PointSet& moving, const RegistrationOptions& options,
                         RunContext& run, RegistrationResult& result)
{
    const Clock::time_point start = Clock::now();
    result = RegistrationResult();
    if (options.model != Model::affine || options.mirror || options.max_points != 0) {
        complain(run, "ERROR: only the affine model on every point is available. \n");
        fail(run, Failure::input, "options");
        return false;
    }
    result.seed = q_ransac_seed();
    result.moving_first = fixed.size() > moving.size();

    int arr_voter[kFlagCount] = {0};
    bool arr_constrainter[kFlagCount] = {false};
    for (int f = 0; f < kFlagsSet; f++) {
        arr_voter[f] = 1;
        arr_constrainter[f] = true;
    }

    std::vector<int> arr1d_A2Bindex;
    PointSet moved;
    NEWMAT::Matrix x4x4_B2A;
    const bool matched = corrset(fixed, moving, kDistanceEuclidean, arr_voter, kHistogramBins, kGeodesicNeighbours,
                                 kRefineAffine, kRansacIterations, kAffineWeight, arr_constrainter, kManifoldPasses,
                                 kManifoldNeighbours, kManifoldCandidates, arr1d_A2Bindex, moved, &x4x4_B2A);
    result.seconds.matching = seconds_since(start);
    if (!matched) {
        complain(run, "ERROR: corrset() return false! \n");
        fail(run, Failure::input, "matching");
        result.seconds.total = seconds_since(start);
        return false;
    }
    copy_matrix(x4x4_B2A, result.ransac_matrix);

    result.counts.initial_matches = count_matched(arr1d_A2Bindex);
    std::vector<int> one_to_one = arr1d_A2Bindex;
    RunContext quiet;
    NullSink drop;
    quiet.sink = &drop;
    q_kill_allmultimatch(one_to_one, static_cast<int>(moving.size()), quiet);
    result.counts.after_multimatch_removal = count_matched(one_to_one);
    for (size_t i = 0; i < one_to_one.size(); i++)
        if (one_to_one[i] != -1) result.matches.emplace_back(static_cast<int>(i), one_to_one[i]);

    // The refinement keeps RANSAC's transform unless it lowers the trimmed
    // mean pair distance; a refused input also leaves RANSAC's result.
    if (options.refine) {
        const Clock::time_point refine_start = Clock::now();
        TrimmedICPStats stats;
        if (!q_affine_refine_trimmedICP(fixed, moving, x4x4_B2A, stats)) {
            complain(run, "ERROR: q_affine_refine_trimmedICP() return false! \n");
        } else {
            result.refine.ran = true;
            result.refine.rounds = stats.n_rounds;
            result.refine.mean_start = stats.d_mean_start;
            result.refine.mean_final = stats.d_mean_final;
            result.refine.kept = stats.b_refined;
            if (stats.b_refined) moved = transform_points(x4x4_B2A, moving);
        }
        result.seconds.refine = seconds_since(refine_start);
    }

    copy_matrix(x4x4_B2A, result.matrix);
    result.moved = std::move(moved);
    result.seconds.total = seconds_since(start);
    return true;
}

} // namespace morph
