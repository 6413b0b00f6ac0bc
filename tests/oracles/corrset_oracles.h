// The straightforward versions of the engine's sorting, voting, distance,
// context and initial-matching routines, kept as test oracles for the fast
// versions: the same results bit for bit, in the plain quadratic and cubic
// loops of the original description.
#ifndef TESTS_ORACLES_CORRSET_ORACLES_H
#define TESTS_ORACLES_CORRSET_ORACLES_H

#include "correspondence/corrset_util.h"
#include "tests/oracles/pipeline/corrset_seed.h"

#include <vector>

// Selection sort: the first minimum of the current arrangement, swapped in.
bool sort_with_index_oracle(std::vector<double>& arr, std::vector<int>& arr_index);
// Rows or columns with sort_with_index_oracle, then reversal for descending order.
bool sort_rows_oracle(ValueMatrix& arr2d, IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend);
// Votes from two fully sorted copies of the similarity matrix.
bool vote_similarity_matrix_oracle(const ValueMatrix& arr_simmatrix, int n_voteunit, ValueMatrix& arr_votematrix);

bool euclidean_distance_matrix_oracle(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix);
bool sorted_distance_matrix_oracle(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix);
bool geodesic_distance_matrix_oracle(std::vector<MatchPoint> vec_input, int K, ValueMatrix& arr_dismatrix);
// Per-pair resampling and per-pair histograms.
bool compare_contexts_nearest_oracle(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                                     ValueMatrix& arr_simmatrix);
bool compare_contexts_linear_oracle(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                                    ValueMatrix& arr_simmatrix);
bool compare_contexts_histogram_oracle(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                                       int n_bin, ValueMatrix& arr_simmatrix);
// The initial matching built from the oracles above, with every full copy.
bool corrset_seed_oracle(const std::vector<MatchPoint>& vec_A, const std::vector<MatchPoint>& vec_B, int n_method,
                         int K, const int arr_voter[kFlagCount], int n_bin, std::vector<MatchPoint>& vec_A_norm,
                         std::vector<MatchPoint>& vec_B_norm, NEWMAT::Matrix& x4x4_A_norm, NEWMAT::Matrix& x4x4_B_norm,
                         ValueMatrix& arr_dismatrix_A, ValueMatrix& arr_dismatrix_B, ValueMatrix& arr_votematrix,
                         std::vector<int>& arr1d_A2Bindex);

#endif
