// Registration of one point set onto another: the matching, RANSAC's affine
// transform, the optional trimmed-ICP refinement, and every moving point
// carried into the fixed frame, with what each stage did.
#ifndef SEARCH_REGISTRATION_H
#define SEARCH_REGISTRATION_H

#include "correspondence/corrset_types.h"
#include "correspondence/model_fit.h"
#include "search/alignment_search.h"
#include "search/registration_options.h"
#include "support/run_context.h"

#include <optional>
#include <utility>
#include <vector>

namespace morph
{

// How many pairs each stage left; -1 where a stage did not run.
struct StageCounts {
    int initial_matches = -1;          // points of the smaller set given a partner
    int after_multimatch_removal = -1; // pairs left once every shared partner is dropped
    int ransac_inliers = -1;           // of those, close under RANSAC's transform (set by the quality assessment,
                                       // which knows the fixed tree's length unit)
    std::vector<int> manifold_passes;  // pairs after each manifold pass (not run by the affine path)
};

// What the refinement did (refine only).
struct RefineSummary {
    bool ran = false;           // the refinement was asked for and accepted its input
    int rounds = 0;             // refitting rounds
    double mean_start = -1;     // trimmed mean pair distance under RANSAC's transform
    double mean_final = -1;     // ... under the returned transform
    bool kept = false;          // the refined transform replaced RANSAC's
    bool hit_round_cap = false; // the rounds on all points stopped at their cap, not converged
    double overlap_moving = -1; // share of the moving set with a counterpart under the returned transform
    double overlap_fixed = -1;  // ... of the fixed set
};

// Wall-clock seconds of each stage; 0 for a stage that did not run.
struct StageSeconds {
    double matching = 0; // initial matching and RANSAC
    double refine = 0;
    double total = 0;
};

// What the matching ran on when a set was sampled (max_points).
struct SampleSizes {
    bool sampled = false; // a set had more than sample_budget points
    int fixed_points = -1, fixed_total = -1;
    int moving_points = -1, moving_total = -1;
};

struct RegistrationResult {
    double matrix[4][4] = {};        // moving -> fixed, column vectors; the one that moved `moved`
    double ransac_matrix[4][4] = {}; // RANSAC's transform, before any refinement
    PointSet moved;                  // every moving point in the fixed frame
    // The one-to-one pairs RANSAC was given (fixed index, moving index), in
    // fixed-set order; the assessment keeps those that the transform brings close.
    std::vector<std::pair<int, int>> matches;
    StageCounts counts;
    SampleSizes sample;
    RefineSummary refine;
    SearchSummary search; // under refinement: what was tried and what won
    StageSeconds seconds;
    unsigned int seed = 0;     // RANSAC's seed as used (given, or the clock)
    bool moving_first = false; // the moving set was the smaller one and was matched as the first set
};

// The memory the matching of a registration plans to take, the figure its
// refusal for memory measures: sets of n_fixed and n_moving points, each
// sampled to sample_budget(options) when it has more, on `threads` threads.
double registration_peak_bytes(size_t n_fixed, size_t n_moving, const RegistrationOptions& options, int threads);

// Registers moving onto fixed.
// Inputs:  fixed, moving  point sets (more than 4 points each)
//          options        the model and the refinement. With a
//                         sample_budget, a larger set is matched on a sample
//                         of that many points (sample_cable, in file order
//                         without the parents), RANSAC's transform moves every
//                         point, and the trimmed ICP always runs on the whole
//                         sets; a line names each sample, and one more says
//                         when refine chose the budget. Without one, sets
//                         whose matching would not fit in memory are refused
//                         with a line proposing a max_points that fits.
//          run            progress and messages go through run.sink
// Outputs: result         filled on success; on failure what the stages
//                         before it found (counts, seed, seconds)
//          run            failure kind and stage on failure
// Returns: false, with "ERROR: ..." through run's sink, when no transform
//          was found or a stage refused its input
bool register_point_sets(const PointSet& fixed, const PointSet& moving, const RegistrationOptions& options,
                         RunContext& run, RegistrationResult& result);

// The same for two trees, sampled over their cables.
// Inputs:  fixed_parents, moving_parents  each node's parent index (-1 for
//          none), or empty
// Outputs: fixed_prepared  when not null, the fixed tree's half of the
//          scores, prepared (once) when the search scores, for the verdict
//          to take up
bool register_trees(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moving,
                    const std::vector<int>& moving_parents, const RegistrationOptions& options, RunContext& run,
                    RegistrationResult& result, PreparedFixed* fixed_prepared = nullptr);

} // namespace morph

#endif
