// The initial matching from voted distance-context similarities; the
// distance matrices and context comparisons it uses have their own headers.
#ifndef TESTS_ORACLES_PIPELINE_CORRSET_SEED_H
#define TESTS_ORACLES_PIPELINE_CORRSET_SEED_H

#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_pruned_vote.h"
#include "correspondence/corrset_seed_lean.h"
#include "correspondence/corrset_util.h"
#include "correspondence_extra/corrset_geodesic.h"
#include "support/run_context.h"
#include "tests/oracles/pipeline/corrset_context.h"

// Initial matching of A to B from voted distance-context similarities:
// normalizes both sets, builds their distance matrices, lets each chosen
// context comparison vote, and matches each point of A to its unique
// top-voted point of B. Progress lines go to standard output.
// Inputs:  points_a, points_b  more than 4 points each; n_method  0 Euclidean,
//          1 geodesic; K  geodesic neighbour count (2 .. min(|A|, |B|), only
//          read in geodesic mode); arr_voter  100 flags, entries 0, 1, 2 switch
//          the nearest-neighbour, linear and histogram voters; n_bin  > 1
//          when the histogram voter is on
// Outputs: points_a_norm, points_b_norm, x4x4_a_norm, x4x4_b_norm  the normalized
//          sets and their matrices; distances_a, distances_b  the
//          unsorted distance matrices (B rescaled in geodesic mode);
//          arr_votematrix  |A| x |B| votes; match_a_to_b  |A| entries, the
//          partner in B or -1
// Returns: false, with "ERROR: ..." on standard error; a refused input leaves
//          every output untouched, a later failure leaves them partly filled.
//          Sets whose matrices would not fit in memory (physical memory, or
//          the address-space or data limit when set) are refused up front,
//          naming both sizes and the memory needed; running out of memory
//          later is reported the same way, never thrown.
// Peak memory: the two sets of sorted contexts, one similarity matrix and the
// vote matrix (about 4 n x n doubles for two sets of n points); geodesic mode
// adds the two distance matrices. Row loops run on the run's threads with
// the same results as on one.
bool corrset_seed(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                  int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                  std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                  NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, morph::ValueMatrix& distances_a,
                  morph::ValueMatrix& distances_b, morph::ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b);

// The same, with progress and messages through the run's sink and the
// failure recorded in the run: memory for a refused or exhausted allocation,
// input otherwise.
bool corrset_seed(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                  int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                  std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                  NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, morph::ValueMatrix& distances_a,
                  morph::ValueMatrix& distances_b, morph::ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b,
                  morph::RunContext& run);

// corrset_seed's normalized sets, matrices and initial match, bit for bit,
// with the same lines, without its distance and vote matrices: Euclidean
// mode is corrset_seed_streamed; geodesic mode runs corrset_seed and drops
// its matrices.
// Inputs, Outputs, Returns: as corrset_seed, less the three matrices
bool corrset_seed_lean(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                       int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                       std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                       NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, std::vector<int>& match_a_to_b,
                       morph::RunContext& run);

#endif
