// The affine refinement of the pipeline and the affine-guided re-matching;
// the fit and the RANSAC search have headers of their own, included here.
#ifndef CORRESPONDENCE_CORRSET_WARPFIT_H
#define CORRESPONDENCE_CORRSET_WARPFIT_H

#include "correspondence/affine_fit.h"
#include "correspondence/corrset_util.h"
#include "correspondence/ransac.h"
#include "support/run_context.h"

namespace morph
{

// The pipeline's affine refinement: clears all multi-matches of a copy of
// the initial matching and runs the RANSAC search on what is left.
// Inputs:  initial_match_a_to_b  one entry per point of points_a;
//          points_a, points_b  normalized sets, |A| <= |B|; arr_votematrix  read
//          for its shape only (|A| rows, row 0 |B| long); n_iter_max > 0;
//          n_sampleponits > 3; n_affineweight > 0 (no further effect)
// Outputs: cost_a_to_b  emptied; x4x4_affinematrix  the RANSAC transform
//          (normalized B -> normalized A); match_a_to_b  the initial matching
// Returns: false, with "ERROR: ..." on standard error, on invalid input or a
//          failed step
bool corrset_warpfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, std::vector<double>& cost_a_to_b,
                     NEWMAT::Matrix& x4x4_affinematrix, std::vector<int>& match_a_to_b);
// The same, its RANSAC drawing from run.random as it stands and its lines
// through the run's sink; a refusal or a failed step is recorded in run.
bool corrset_warpfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, std::vector<double>& cost_a_to_b,
                     NEWMAT::Matrix& x4x4_affinematrix, std::vector<int>& match_a_to_b, morph::RunContext& run);
// The same with RANSAC fitting the chosen model (see its overload with a
// model): d_rigid_scale is the ratio of the normalization scales of A and B.
// With hypotheses, RANSAC also keeps its best few distinct transforms there.
bool corrset_warpfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, const morph::ModelChoice& model, double d_rigid_scale,
                     std::vector<double>& cost_a_to_b, NEWMAT::Matrix& x4x4_affinematrix,
                     std::vector<int>& match_a_to_b, morph::RunContext& run,
                     morph::RansacHypotheses* hypotheses = nullptr);

// Re-matching by inverse-projection voting under a starting transform: pass
// r votes on the distances of A to the moved B, takes at most r + 5 rows
// with a unique top vote (largest top votes first), refits and keeps the
// best transform for the next pass. A pass with fewer than 5 chosen pairs,
// or whose fit is degenerate, keeps the best transform and shows 1e38 as
// its error.
// Inputs:  points_a, points_b  more than 4 points each; n_affineweight >= 0;
//          arr_votematrix  base votes, |A| rows of |B|;
//          x4x4_affinematrix  the 4x4 starting transform (not changed)
// Outputs: match_a_to_b  (|A| entries on entry) the last pass's choice;
//          cost_b_to_a  |A| values: the top vote of a chosen row, else -1;
//          arr_votematrix  the last pass's votes, rows sorted decreasing
// Returns: false, with "ERROR: ..." on standard error, on refused input
bool rematch_by_inverse_projection_votes(const std::vector<MatchPoint>& points_a,
                                         const std::vector<MatchPoint>& points_b, int n_affineweight,
                                         ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b,
                                         std::vector<double>& cost_b_to_a, const NEWMAT::Matrix& x4x4_affinematrix);
bool rematch_by_inverse_projection_votes(const std::vector<MatchPoint>& points_a,
                                         const std::vector<MatchPoint>& points_b, int n_affineweight,
                                         ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b,
                                         std::vector<double>& cost_b_to_a, const NEWMAT::Matrix& x4x4_affinematrix,
                                         morph::RunContext& run);

} // namespace morph

#endif
