// The least-squares affine fit of point pairs (SVD of the homogeneous
// system) and the inverse-projection error that scores a transform.
#ifndef CORRESPONDENCE_AFFINE_FIT_H
#define CORRESPONDENCE_AFFINE_FIT_H

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_types.h"
#include "correspondence/kdtree.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <functional>
#include <vector>

namespace morph
{

// Fewest pairs an affine fit takes: four pairs give 12 equations for 13
// unknowns, which the SVD of the matrix library cannot decompose.
constexpr int kMinAffinePairs = 5;

// Fits T with target[k] ~ T * source[k]: both sides normalized, the
// 3N x 13 homogeneous system solved by SVD, the normalization undone.
// Inputs:  arr_source, arr_target  N pairs (target k belongs to source k)
// Outputs: x4x4_affinematrix  4x4 T; all zeros when the fit is degenerate
//          (twelfth singular value exactly 0, or a sample whose normalized
//          points are not finite), after the line
//          "Degenerate singular values in SVD! " on standard output
// Returns: false, with "ERROR: Invalid input parameters! " on standard error
//          and the output untouched, for fewer than 5 pairs or sides of
//          different length
bool fit_affine_3d(const std::vector<MatchPoint>& arr_source, const std::vector<MatchPoint>& arr_target,
                   NEWMAT::Matrix& x4x4_affinematrix);
// The same, its lines through the run's sink; a refusal records an input
// failure of the stage "affine fit".
bool fit_affine_3d(const std::vector<MatchPoint>& arr_source, const std::vector<MatchPoint>& arr_target,
                   NEWMAT::Matrix& x4x4_affinematrix, morph::RunContext& run);

// Distance of every point of A to every point of B moved by T, and the sum
// over A of each point's nearest distance (a NaN distance never becomes the
// minimum, which starts at 1e38).
// Inputs:  set_a, set_b  point sets; x4x4_affinematrix  T, must be 4x4
// Outputs: arr_invp_err  |A| rows of |B| distances; d_invp_err  the sum
// Returns: false, with "ERROR: ..." on standard error, on an empty set or a
//          T that is not 4x4
bool inverse_projection_errors(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err, double& d_invp_err);
bool inverse_projection_errors(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err, double& d_invp_err,
                               morph::RunContext& run);

// The total of inverse_projection_errors, bit for bit, without the table:
// each point of A finds its nearest moved point of B through a k-d tree over
// the finite moved points (the same product T * B, the same rounded sums,
// the same order over A, each minimum min(1e38, smallest distance)).
// Inputs:  set_a, set_b  point sets; x4x4_affinematrix  T, must be 4x4
// Outputs: d_invp_err  the sum
// Returns: false, with the messages of inverse_projection_errors, on an
//          empty set or a T that is not 4x4
bool inverse_projection_error_total(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                                    const NEWMAT::Matrix& x4x4_affinematrix, double& d_invp_err);
bool inverse_projection_error_total(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                                    const NEWMAT::Matrix& x4x4_affinematrix, double& d_invp_err,
                                    morph::RunContext& run);

// How a fit ended, without its messages.
enum class FitOutcome { invalid, degenerate, fitted };

// The SVD fit of fit_affine_3d without its messages, so
// that RANSAC can fit a block of samples ahead and print each fit's line
// when its iteration is replayed.
// Inputs:  arr_source, arr_target  the pairs; run  passed to the
//          normalization (which prints nothing for 5 or more pairs)
// Outputs: x4x4_affinematrix  as fit_affine_3d (untouched
//          when invalid)
// Returns: the outcome
FitOutcome fit_affine_svd(const PointSet& arr_source, const PointSet& arr_target, NEWMAT::Matrix& x4x4_affinematrix,
                          RunContext& run);

// The inverse-projection total of A against moved points, in A's order.
// The partial total never decreases, so once it reaches the stopping bound
// the whole total cannot be below it and the scoring stops. The bound may
// fall while the score runs (stop_bound() is asked again now and then; it
// must never rise).
// Inputs:  set_a; moved  B moved by the transform; stop_bound
// Outputs: tree  rebuilt over moved (its storage reused); d_total
// Returns: true with the whole total; false when stopped (total >= bound)
bool score_invp_total(const PointSet& set_a, const PointSet& moved, KdTree& tree,
                      const std::function<double()>& stop_bound, double& d_total);

} // namespace morph

#endif
