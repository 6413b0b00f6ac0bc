// Distance matrices, distance-context similarity and the initial matching.
#ifndef CORRESPONDENCE_CORRSET_SEED_H
#define CORRESPONDENCE_CORRSET_SEED_H

#include "correspondence/corrset_util.h"

// Number of voter flags and constraint flags the engine reads.
constexpr int kFlagCount = 100;

// Straight-line distances of every pair of points.
// Inputs:  vec_input  n points (by value)
// Outputs: arr_dismatrix  n x n, symmetric, zero diagonal (a non-empty input
//          matrix is replaced after a "WARNING: " line)
// Returns: false, with "ERROR: ..." on standard error, on an empty set
bool q_compute_dismatrix_euclidian(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix);

// Squared distances of every pair, each row sorted ascending (which point a
// value belongs to is not kept).
// Inputs:  vec_input  n points (by value)
// Outputs: arr_dismatrix  n x n, replaced silently
// Returns: false on an empty set or a failed sort
bool q_compute_dismatrix(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix);

// Shortest-path lengths through the graph that links each point to its K
// nearest others (links made by either end count both ways); separate
// components are joined at their closest pair.
// Inputs:  vec_input  n points (by value); K  neighbour count, 2 .. n
// Outputs: arr_dismatrix  n x n (a non-empty input matrix is replaced after a
//          "WARNING: " line)
// Returns: false, with "ERROR: ..." on standard error, on an empty set, an
//          invalid K, a failed inner step, or components that cannot be
//          joined (only NaN or huge coordinates do that)
bool q_compute_dismatrix_geodesic(std::vector<Coord3D_PCM> vec_input, int K, ValueMatrix& arr_dismatrix);

// Scores every distance context of A against every one of B: the A curve
// resampled at the nB ranks of B by the nearest sample (rounded half up),
// squared differences summed. Lower is more alike.
// Inputs:  arr_dismatrix_A  nA x nA, rows ascending contexts;
//          arr_dismatrix_B  nB x nB, likewise (every row must be full length)
// Outputs: arr_simmatrix  nA x nB (reused when of that shape, else rebuilt,
//          with a "WARNING: " line when it was not empty)
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
bool q_compare_context_nn(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                          ValueMatrix& arr_simmatrix);

// As q_compare_context_nn, with the A curve interpolated linearly between
// its two neighbouring samples.
bool q_compare_context_linear(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                              ValueMatrix& arr_simmatrix);

// Votes the scores of q_compare_context_nn (b_linear false) or
// q_compare_context_linear into arr_votematrix with vote unit 1, with exactly
// the votes of q_vote_simmatrix on the full matrix, but scores only the pairs
// that a vote may go to: a pair whose partial sum already exceeds a bound of
// its row's and of its column's fifth-ranked score is left at +infinity.
// Without NaN or infinite context values (where nothing is left out).
// Inputs:  arr_dismatrix_A, arr_dismatrix_B  as q_compare_context_nn
// Outputs: arr_votematrix  as q_vote_simmatrix (votes added)
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
// Peak memory: one nA x nB matrix beyond the inputs and the votes.
bool q_vote_context_resampled(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, bool b_linear,
                              ValueMatrix& arr_votematrix);

// Scores contexts by their raw value histograms: n_bin bins of equal width up
// to the largest distance of both inputs; score = sum of squared count
// differences.
// Inputs:  as q_compare_context_nn; n_bin  bin count, at least 1
// Outputs: arr_simmatrix  nA x nB
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
//          or n_bin below 1 (the output is then untouched)
bool q_compare_context_histogram(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, int n_bin,
                                 ValueMatrix& arr_simmatrix);

// Initial matching of A to B from voted distance-context similarities:
// normalizes both sets, builds their distance matrices, lets each chosen
// context comparison vote, and matches each point of A to its unique
// top-voted point of B. Progress lines go to standard output.
// Inputs:  vec_A, vec_B  more than 4 points each; n_method  0 Euclidean,
//          1 geodesic; K  geodesic neighbour count (2 .. min(|A|, |B|), only
//          read in geodesic mode); arr_voter  100 flags, entries 0, 1, 2 switch
//          the nearest-neighbour, linear and histogram voters; n_bin  > 1
//          when the histogram voter is on
// Outputs: vec_A_norm, vec_B_norm, x4x4_A_norm, x4x4_B_norm  the normalized
//          sets and their matrices; arr_dismatrix_A, arr_dismatrix_B  the
//          unsorted distance matrices (B rescaled in geodesic mode);
//          arr_votematrix  |A| x |B| votes; arr1d_A2Bindex  |A| entries, the
//          partner in B or -1
// Returns: false, with "ERROR: ..." on standard error; a refused input leaves
//          every output untouched, a later failure leaves them partly filled.
//          Sets whose matrices would not fit in memory (physical memory, or
//          the address-space or data limit when set) are refused up front,
//          naming both sizes and the memory needed; running out of memory
//          later is reported the same way, never thrown.
// Peak memory: the two sets of sorted contexts, one similarity matrix and the
// vote matrix (about 4 n x n doubles for two sets of n points); geodesic mode
// adds the two distance matrices. Row loops run on morph_thread_count()
// threads with the same results as on one.
bool corrset_seed(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method, int K,
                  const int arr_voter[kFlagCount], int n_bin, std::vector<Coord3D_PCM>& vec_A_norm,
                  std::vector<Coord3D_PCM>& vec_B_norm, NEWMAT::Matrix& x4x4_A_norm, NEWMAT::Matrix& x4x4_B_norm,
                  ValueMatrix& arr_dismatrix_A, ValueMatrix& arr_dismatrix_B, ValueMatrix& arr_votematrix,
                  std::vector<int>& arr1d_A2Bindex);

#endif
