// The matching pipeline with every method it offers, as flag arrays choose
// them: Euclidean or geodesic distances, the affine or the manifold
// refinement. It runs match_point_sets with these stages in place.
#ifndef TESTS_ORACLES_PIPELINE_CORRSET_H
#define TESTS_ORACLES_PIPELINE_CORRSET_H

#include "correspondence/match_engine.h"
#include "correspondence/model_fit.h"
#include "support/run_context.h"
#include "tests/oracles/pipeline/corrset_seed.h"

// Refinement methods of corrset.
constexpr int kRefineAffine = 1;
constexpr int kRefineManifold = 2;

// Matches points_a to points_b: the smaller set goes first, corrset_seed gives the
// initial matching, then refinement 1 (affine, RANSAC), 2 (manifold, then
// lowest-cost multi-match removal) or none; the result is mapped back to the
// caller's order. After the affine refinement points_b is carried into points_a's
// frame by M = N1^-1 T N2 (its inverse after a swap).
// Inputs:  points_a, points_b  point sets, more than 4 points each;
//          n_method, arr_voter, n_bin, K  the initial matching's settings;
//          n_refinemethod  1, 2 or any other value for none;
//          n_iter_affine, n_affineweight  RANSAC iterations, positive integer;
//          arr_constrainter, n_iter_manifold, k_neighbor, k_candidate  the
//          manifold refinement's settings
// Outputs: match_a_to_b  |A| entries, -1 or an index of points_b;
//          vec_B_invp  (affine only) |B| points of points_b in points_a's frame;
//          x4x4_b_to_a  (affine only, when given) the 4x4 M
//          Outputs are written only on success.
// Returns: false, with "ERROR: ..." on standard error, when a stage fails,
//          when the affine search accepted no transform (M would be the zero
//          matrix), when M cannot be inverted after a swap or carries a point
//          to a non-finite place, and, before any costly step, when a set of
//          more than 4 points has all its points at one place or does not
//          normalize to finite values (NaN, infinite or overflowing coordinates)
bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a = nullptr);
// The same as one run of several in a process: RANSAC draws from run.random
// as it stands (the caller seeds it), every line goes through the run's
// sink and a failure records its kind and stage in run. The runs may be on
// different threads at once; their newmat calls take turns.
bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a, morph::RunContext& run);

// What the matching found before it was mapped back to the caller's order.
struct CorrsetStages {
    std::vector<int> initial; // the initial matching, set 1 -> set 2 (multi-matches kept)
    bool swapped = false;     // set 1 is points_b (points_a had more points)
};

// The same, also keeping the initial matching.
// Outputs: stages  filled once the initial matching is done
bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a, CorrsetStages& stages,
             morph::RunContext& run);
// The same with the affine refinement's RANSAC fitting the chosen model; a
// rigid map's scale is fixed to the ratio of the two normalizations, so that
// M is exactly rigid (or a similarity) in the caller's coordinates.
bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a, const morph::ModelChoice& model,
             CorrsetStages& stages, morph::RunContext& run);

#endif
