// Affine estimation, RANSAC and affine-guided re-matching.
#ifndef CORRESPONDENCE_CORRSET_WARPFIT_H
#define CORRESPONDENCE_CORRSET_WARPFIT_H

#include "correspondence/corrset_util.h"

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
bool q_affine_compute_affinmatrix_3D(const std::vector<Coord3D_PCM>& arr_source,
                                     const std::vector<Coord3D_PCM>& arr_target, NEWMAT::Matrix& x4x4_affinematrix);

// Distance of every point of A to every point of B moved by T, and the sum
// over A of each point's nearest distance (a NaN distance never becomes the
// minimum, which starts at 1e38).
// Inputs:  arr_A, arr_B  point sets; x4x4_affinematrix  T, must be 4x4
// Outputs: arr_invp_err  |A| rows of |B| distances; d_invp_err  the sum
// Returns: false, with "ERROR: ..." on standard error, on an empty set or a
//          T that is not 4x4
bool q_affine_compute_invp_err(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err, double& d_invp_err);

// The total of q_affine_compute_invp_err, bit for bit, without the table:
// each point of A finds its nearest moved point of B through a k-d tree over
// the finite moved points (the same product T * B, the same rounded sums,
// the same order over A, each minimum min(1e38, smallest distance)).
// Inputs:  arr_A, arr_B  point sets; x4x4_affinematrix  T, must be 4x4
// Outputs: d_invp_err  the sum
// Returns: false, with the messages of q_affine_compute_invp_err, on an
//          empty set or a T that is not 4x4
bool q_affine_compute_invp_err_total(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                                     const NEWMAT::Matrix& x4x4_affinematrix, double& d_invp_err);

// Seed of the RANSAC search: the integer in the environment variable
// TREEPAIR_SEED when it holds one (decimal, blanks around it allowed),
// otherwise the current calendar time.
unsigned int q_ransac_seed();

// Searches for the transform of B onto A with the lowest inverse-projection
// error: n_iternum fits of random samples of n_sampleponits matched pairs.
// Each draw of a sample is list[rand() % c], the list being the matched
// indices of A in increasing order (c of them); a draw equal to an earlier
// draw of the same sample is drawn again at once. Degenerate fits are
// skipped; an error that is not strictly smaller than the best (NaN
// included) is never accepted. Seeds rand() once with q_ransac_seed().
// Samples are drawn and fitted in order and scored as by
// q_affine_compute_invp_err_total on morph_thread_count() threads, a score
// stopping once it cannot beat the best; the result and every printed line
// are those of one iteration after another.
// Inputs:  arr_A, arr_B  point sets; arr1d_A2Bindex  |A| entries, -1 or an
//          index of B; n_iternum > 0; n_sampleponits > 3
// Outputs: x4x4_affinematrix  resized to 4x4; the best transform (B -> A),
//          left as it was when no fit was accepted
// Returns: false, with "ERROR: ..." on standard error, on invalid input,
//          fewer matched pairs than the sample size, or a failed fit or score
bool q_affine_estimate_affinmatrix_RANSAC(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                                          const std::vector<int>& arr1d_A2Bindex, int n_iternum, int n_sampleponits,
                                          NEWMAT::Matrix& x4x4_affinematrix);

// The pipeline's affine refinement: clears all multi-matches of a copy of
// the initial matching and runs the RANSAC search on what is left.
// Inputs:  arr1d_A2Bindex_initial  one entry per point of vec_A;
//          vec_A, vec_B  normalized sets, |A| <= |B|; arr_votematrix  read
//          for its shape only (|A| rows, row 0 |B| long); n_iter_max > 0;
//          n_sampleponits > 3; n_affineweight > 0 (no further effect)
// Outputs: arr1d_A2Bcost  emptied; x4x4_affinematrix  the RANSAC transform
//          (normalized B -> normalized A); arr1d_A2Bindex  the initial matching
// Returns: false, with "ERROR: ..." on standard error, on invalid input or a
//          failed step
bool corrset_warpfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<Coord3D_PCM>& vec_A,
                     const std::vector<Coord3D_PCM>& vec_B, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, std::vector<double>& arr1d_A2Bcost,
                     NEWMAT::Matrix& x4x4_affinematrix, std::vector<int>& arr1d_A2Bindex);

// Re-matching by inverse-projection voting under a starting transform: pass
// r votes on the distances of A to the moved B, takes at most r + 5 rows
// with a unique top vote (largest top votes first), refits and keeps the
// best transform for the next pass. A pass with fewer than 5 chosen pairs,
// or whose fit is degenerate, keeps the best transform and shows 1e38 as
// its error.
// Inputs:  vec_A, vec_B  more than 4 points each; n_affineweight >= 0;
//          arr_votematrix  base votes, |A| rows of |B|;
//          x4x4_affinematrix  the 4x4 starting transform (not changed)
// Outputs: arr1d_A2Bindex  (|A| entries on entry) the last pass's choice;
//          arr_B2Acost  |A| values: the top vote of a chosen row, else -1;
//          arr_votematrix  the last pass's votes, rows sorted decreasing
// Returns: false, with "ERROR: ..." on standard error, on refused input
bool q_affine_refineaffinematching_disA2Binvp_voting(const std::vector<Coord3D_PCM>& vec_A,
                                                     const std::vector<Coord3D_PCM>& vec_B, int n_affineweight,
                                                     ValueMatrix& arr_votematrix, std::vector<int>& arr1d_A2Bindex,
                                                     std::vector<double>& arr_B2Acost,
                                                     const NEWMAT::Matrix& x4x4_affinematrix);

#endif
