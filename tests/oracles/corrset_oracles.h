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
bool sort_rows_oracle(morph::ValueMatrix& arr2d, morph::IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend);
// Votes from two fully sorted copies of the similarity matrix.
bool vote_similarity_matrix_oracle(const morph::ValueMatrix& arr_simmatrix, int n_voteunit,
                                   morph::ValueMatrix& arr_votematrix);

bool euclidean_distance_matrix_oracle(std::vector<morph::MatchPoint> vec_input, morph::ValueMatrix& arr_dismatrix);
bool sorted_distance_matrix_oracle(std::vector<morph::MatchPoint> vec_input, morph::ValueMatrix& arr_dismatrix);
bool geodesic_distance_matrix_oracle(std::vector<morph::MatchPoint> vec_input, int neighbour_count,
                                     morph::ValueMatrix& arr_dismatrix);
// Per-pair resampling and per-pair histograms.
bool compare_contexts_nearest_oracle(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                                     morph::ValueMatrix& arr_simmatrix);
bool compare_contexts_linear_oracle(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                                    morph::ValueMatrix& arr_simmatrix);
bool compare_contexts_histogram_oracle(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                                       int n_bin, morph::ValueMatrix& arr_simmatrix);
// The initial matching built from the oracles above, with every full copy.
bool corrset_seed_oracle(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                         int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                         std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                         NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, morph::ValueMatrix& distances_a,
                         morph::ValueMatrix& distances_b, morph::ValueMatrix& arr_votematrix,
                         std::vector<int>& match_a_to_b);

#endif
