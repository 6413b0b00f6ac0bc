// Manifold refinement: neighbouring points of A move alike.
#ifndef CORRESPONDENCE_EXTRA_CORRSET_FLOWFIT_H
#define CORRESPONDENCE_EXTRA_CORRSET_FLOWFIT_H

#include "correspondence/corrset_seed_lean.h"
#include "correspondence/corrset_util.h"
#include "support/run_context.h"

namespace morph
{

// Refines a matching so that each point's displacement (A_i - B'_m, with
// B' = B shifted by 1 on every axis) agrees with the average displacement
// direction of its K nearest neighbours in A. Stage 1 searches all of B by
// direction; stage 2 searches the candidates of each point (its row of the
// vote matrix in decreasing order, the first k_candidate of them with flag
// 2) and adds |Y / avg length - 1| with flag 1. Each stage runs n_iter_max
// passes; ties go to the first, a NaN never wins.
// Bounds: k_neighbor is clamped to |A| - 1 and k_candidate to |B|. A point
// without a partner has no displacement: it is left out of its neighbours'
// averages, which are taken over the matched neighbours only (and stay 0
// when there are none).
// Inputs:  initial_match_a_to_b  |A| entries, -1 or an index of B;
//          points_a, points_b  5 or more points each, |A| <= |B|;
//          distances_a  |A| x |A| (neighbours); distances_b  |B| x |B|;
//          arr_votematrix  |A| x |B|; arr_constrainter  100 flags, one set;
//          n_iter_max  passes per stage; k_neighbor; k_candidate
// Outputs: cost_a_to_b  |A| final second-stage scores (1e10: no candidate;
//          -1 with 0 passes); match_a_to_b  the refined matching
// Returns: false, with "ERROR: ..." on standard error, on refused input or a
//          failed sort
bool corrset_flowfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, const ValueMatrix& distances_a,
                     const ValueMatrix& distances_b, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int k_neighbor, int k_candidate,
                     std::vector<double>& cost_a_to_b, std::vector<int>& match_a_to_b);
// The same, its lines through the run's sink; a refusal or a failed sort is
// recorded in run.
bool corrset_flowfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, const ValueMatrix& distances_a,
                     const ValueMatrix& distances_b, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int k_neighbor, int k_candidate,
                     std::vector<double>& cost_a_to_b, std::vector<int>& match_a_to_b, morph::RunContext& run);

} // namespace morph

#endif
