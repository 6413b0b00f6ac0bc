#include "registration/registration.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset.h"
#include "correspondence/corrset_multimatch.h"
#include "correspondence/corrset_refine.h"
#include "correspondence/ransac.h"
#include "support/newmat_guard.h"

#include <newmat/newmat.h>

#include <algorithm>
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
    // corrset holds this lock for its whole run anyway; the matrices here
    // are newmat's too.
    const NewmatLock lock(newmat_mutex());
    result = RegistrationResult();
    if (options.max_points != 0) {
        complain(run, "ERROR: only every point can be matched. \n");
        fail(run, Failure::input, "options");
        return false;
    }
    // Drawn here, not inside the search, so that the report can name it.
    result.seed = options.seed ? *options.seed : q_ransac_seed();
    run.random.reseed(result.seed);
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
    CorrsetStages stages;
    const ModelChoice model{options.model, options.mirror};
    const bool matched =
        corrset(fixed, moving, kDistanceEuclidean, arr_voter, kHistogramBins, kGeodesicNeighbours, kRefineAffine,
                kRansacIterations, kAffineWeight, arr_constrainter, kManifoldPasses, kManifoldNeighbours,
                kManifoldCandidates, arr1d_A2Bindex, moved, &x4x4_B2A, model, stages, run);
    if (!stages.initial.empty()) result.counts.initial_matches = count_matched(stages.initial);
    result.seconds.matching = seconds_since(start);
    if (!matched) {
        complain(run, "ERROR: corrset() return false! \n");
        // corrset has recorded its stage; this keeps one for any other.
        fail(run, Failure::input, "matching");
        result.seconds.total = seconds_since(start);
        return false;
    }
    copy_matrix(x4x4_B2A, result.ransac_matrix);

    // The pairs RANSAC was given: the initial matching without any partner
    // named twice, turned to (fixed, moving).
    std::vector<int> one_to_one = stages.initial;
    RunContext quiet;
    NullSink drop;
    quiet.sink = &drop;
    const size_t n_second = stages.swapped ? fixed.size() : moving.size();
    q_kill_allmultimatch(one_to_one, static_cast<int>(n_second), quiet);
    result.counts.after_multimatch_removal = count_matched(one_to_one);
    for (size_t k = 0; k < one_to_one.size(); k++) {
        if (one_to_one[k] == -1) continue;
        const int first = static_cast<int>(k);
        result.matches.emplace_back(stages.swapped ? one_to_one[k] : first, stages.swapped ? first : one_to_one[k]);
    }
    std::sort(result.matches.begin(), result.matches.end());

    // The refinement keeps RANSAC's transform unless it lowers the trimmed
    // mean pair distance; a refused input also leaves RANSAC's result.
    if (options.refine) {
        const Clock::time_point refine_start = Clock::now();
        TrimmedICPStats stats;
        // A refused refinement leaves RANSAC's result, which is no failure of the run.
        RunContext refine_run;
        refine_run.sink = run.sink;
        if (!q_affine_refine_trimmedICP(fixed, moving, x4x4_B2A, stats, model, refine_run)) {
            complain(run, "ERROR: q_affine_refine_trimmedICP() return false! \n");
        } else {
            result.refine.ran = true;
            result.refine.rounds = stats.n_rounds;
            result.refine.mean_start = stats.d_mean_start;
            result.refine.mean_final = stats.d_mean_final;
            result.refine.kept = stats.b_refined;
            if (stats.b_refined) apply_affine(x4x4_B2A, moving, moved);
        }
        result.seconds.refine = seconds_since(refine_start);
    }

    copy_matrix(x4x4_B2A, result.matrix);
    result.moved = std::move(moved);
    result.seconds.total = seconds_since(start);
    return true;
}

} // namespace morph
