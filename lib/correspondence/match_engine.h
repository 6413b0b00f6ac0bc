// The matching of one point set to another that the registration runs: the
// smaller set goes first, the streamed initial matching pairs the points,
// RANSAC finds the transform, and the result is mapped back to the caller's
// order and frame.
#ifndef CORRESPONDENCE_MATCH_ENGINE_H
#define CORRESPONDENCE_MATCH_ENGINE_H

#include "correspondence/corrset_types.h"
#include "correspondence/match_settings.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <functional>
#include <vector>

namespace morph
{

// What the initial matching hands on: both working sets normalized, the
// matrices that normalize them, and set 1's partners in set 2.
struct InitialMatch {
    PointSet norm_1, norm_2;
    NEWMAT::Matrix x4x4_norm_1{4, 4}, x4x4_norm_2{4, 4};
    std::vector<int> match; // |set 1| entries, -1 or an index of set 2
};

// Stages a caller puts in place of the engine's own (the whole pipeline's
// geodesic and whole-matrix initial matchings, its manifold refinement).
struct PipelineStages {
    // In place of the streamed initial matching of settings.voters; on
    // failure it has said why and recorded it.
    std::function<bool(const PointSet& set_1, const PointSet& set_2, InitialMatch& initial, RunContext& run)> seed;
    // Run after the initial matching instead of the settings' refinement;
    // it changes the working match, which starts as the initial one.
    std::function<bool(const InitialMatch& initial, std::vector<int>& working, RunContext& run)> refine;
    // What corrset_warpfit is given as its weight: no effect, but it refuses
    // a weight that is not positive.
    int n_affineweight = 1;
};

struct MatchResult {
    std::vector<int> match;     // |A| entries, -1 or an index of B
    PointSet moved;             // (affine) every point of B in A's frame
    NEWMAT::Matrix x4x4_b_to_a; // (affine) the 4x4 M that moved them
    // Set once the initial matching is done, also when a later stage fails.
    std::vector<int> initial; // set 1 -> set 2, multi-matches kept
    bool swapped = false;     // set 1 is B (A had more points)
    // (affine, settings.n_hypotheses) RANSAC's best few distinct transforms
    // in the same frame as x4x4_b_to_a, best first: hypotheses[0] is x4x4_b_to_a.
    std::vector<NEWMAT::Matrix> hypotheses;
};

// Matches A to B. After the affine refinement B is carried into A's frame by
// M = N1^-1 T N2 (its inverse after a swap), where T is RANSAC's transform
// between the normalized sets. Progress and messages go through the run's
// sink; RANSAC draws from run.random as it stands (the caller seeds it). The
// runs may be on different threads at once; their newmat calls take turns.
// Inputs:  points_a, points_b  point sets, more than 4 points each; settings
// Outputs: result  match, moved and x4x4_b_to_a on success only (moved and
//          x4x4_b_to_a with the affine refinement only); initial and swapped as
//          soon as the initial matching is done
// Returns: false, with "ERROR: ..." through the sink and the failure's kind
//          and stage in run, when a stage fails, when the affine search
//          accepted no transform, when M cannot be inverted after a swap or
//          carries a point to a non-finite place, and, before any costly step,
//          when a set of more than 4 points has no shape (see shape_usable)
bool match_point_sets(const PointSet& points_a, const PointSet& points_b, const MatchSettings& settings,
                      MatchResult& result, RunContext& run);
// The same with some stages in place of the engine's own.
bool match_point_sets(const PointSet& points_a, const PointSet& points_b, const MatchSettings& settings,
                      const PipelineStages& stages, MatchResult& result, RunContext& run);

// Refuses, with an "ERROR: " line naming the set, a set with no shape to
// match: all its points in one place, fewer than 5 distinct positions, or
// coordinates that do not normalize to finite values. The matching checks
// its sets so before any costly step.
// Inputs:  points; name  how the line names the set
// Returns: false, with the failure recorded as the run's input failure
bool shape_usable(const std::vector<MatchPoint>& points, const char* name, morph::RunContext& run);

// Turns a matching of set 1 into set 2 around: entry w of the result is the
// highest j with arr1d_1to2index[j] == w, or -1.
// Inputs:  arr1d_1to2index  entries -1 or below n_numberof2; n_numberof2
// Outputs: arr1d_2to1index  n_numberof2 entries
// Returns: false, with "ERROR: Invalid input parameters! " on standard
//          error, on an entry out of range or a negative count
bool swap_match_back(const std::vector<int>& arr1d_1to2index, int n_numberof2, std::vector<int>& arr1d_2to1index);
bool swap_match_back(const std::vector<int>& arr1d_1to2index, int n_numberof2, std::vector<int>& arr1d_2to1index,
                     morph::RunContext& run);

} // namespace morph

#endif
