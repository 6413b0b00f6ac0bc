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
// vote matrix in decreasing order, the first K_candidate of them with flag
// 2) and adds |Y / avg length - 1| with flag 1. Each stage runs n_iter_max
// passes; ties go to the first, a NaN never wins.
// Bounds: K_neighbor is clamped to |A| - 1 and K_candidate to |B|. A point
// without a partner has no displacement: it is left out of its neighbours'
// averages, which are taken over the matched neighbours only (and stay 0
// when there are none).
// Inputs:  arr1d_A2Bindex_initial  |A| entries, -1 or an index of B;
//          vec_A, vec_B  5 or more points each, |A| <= |B|;
//          arr_dismatrix_A  |A| x |A| (neighbours); arr_dismatrix_B  |B| x |B|;
//          arr_votematrix  |A| x |B|; arr_constrainter  100 flags, one set;
//          n_iter_max  passes per stage; K_neighbor; K_candidate
// Outputs: arr1d_A2Bcost  |A| final second-stage scores (1e10: no candidate;
//          -1 with 0 passes); arr1d_A2Bindex  the refined matching
// Returns: false, with "ERROR: ..." on standard error, on refused input or a
//          failed sort
bool corrset_flowfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<MatchPoint>& vec_A,
                     const std::vector<MatchPoint>& vec_B, const ValueMatrix& arr_dismatrix_A,
                     const ValueMatrix& arr_dismatrix_B, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int K_neighbor, int K_candidate,
                     std::vector<double>& arr1d_A2Bcost, std::vector<int>& arr1d_A2Bindex);
// The same, its lines through the run's sink; a refusal or a failed sort is
// recorded in run.
bool corrset_flowfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<MatchPoint>& vec_A,
                     const std::vector<MatchPoint>& vec_B, const ValueMatrix& arr_dismatrix_A,
                     const ValueMatrix& arr_dismatrix_B, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int K_neighbor, int K_candidate,
                     std::vector<double>& arr1d_A2Bcost, std::vector<int>& arr1d_A2Bindex, morph::RunContext& run);

} // namespace morph

#endif
