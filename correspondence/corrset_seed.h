// Distance matrices, distance-context similarity and the initial matching.
#ifndef CORRESPONDENCE_CORRSET_SEED_H
#define CORRESPONDENCE_CORRSET_SEED_H

#include "correspondence/corrset_util.h"

// Number of voter flags and constraint flags the engine reads.
constexpr int kFlagCount = 100;

bool q_compute_dismatrix_euclidian(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix);
bool q_compute_dismatrix(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix);
bool q_compute_dismatrix_geodesic(std::vector<Coord3D_PCM> vec_input, int K, ValueMatrix& arr_dismatrix);

bool q_compare_context_nn(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                          ValueMatrix& arr_simmatrix);
bool q_compare_context_linear(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                              ValueMatrix& arr_simmatrix);
bool q_compare_context_histogram(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, int n_bin,
                                 ValueMatrix& arr_simmatrix);

// Initial matching of A to B from voted distance-context similarities.
bool corrset_seed(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method, int K,
                  const int arr_voter[kFlagCount], int n_bin, std::vector<Coord3D_PCM>& vec_A_norm,
                  std::vector<Coord3D_PCM>& vec_B_norm, NEWMAT::Matrix& x4x4_A_norm, NEWMAT::Matrix& x4x4_B_norm,
                  ValueMatrix& arr_dismatrix_A, ValueMatrix& arr_dismatrix_B, ValueMatrix& arr_votematrix,
                  std::vector<int>& arr1d_A2Bindex);

#endif
