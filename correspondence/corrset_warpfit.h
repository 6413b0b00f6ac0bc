// Affine estimation, RANSAC and affine-guided re-matching.
#ifndef CORRESPONDENCE_CORRSET_WARPFIT_H
#define CORRESPONDENCE_CORRSET_WARPFIT_H

#include "correspondence/corrset_util.h"

// Fits T with target[k] ~ T * source[k] (homogeneous least squares, SVD).
bool q_affine_compute_affinmatrix_3D(const std::vector<Coord3D_PCM>& arr_source,
                                     const std::vector<Coord3D_PCM>& arr_target, NEWMAT::Matrix& x4x4_affinematrix);

// Distance of every point of A to every transformed point of B, and the sum
// over A of each point's nearest distance.
bool q_affine_compute_invp_err(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err,
                               double& d_invp_err);

// Searches for the transform of B onto A with the lowest inverse-projection error.
bool q_affine_estimate_affinmatrix_RANSAC(const std::vector<Coord3D_PCM>& arr_A,
                                          const std::vector<Coord3D_PCM>& arr_B,
                                          const std::vector<int>& arr1d_A2Bindex, int n_iternum, int n_sampleponits,
                                          NEWMAT::Matrix& x4x4_affinematrix);

// The pipeline's affine refinement.
bool corrset_warpfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<Coord3D_PCM>& vec_A,
                     const std::vector<Coord3D_PCM>& vec_B, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, std::vector<double>& arr1d_A2Bcost,
                     NEWMAT::Matrix& x4x4_affinematrix, std::vector<int>& arr1d_A2Bindex);

// Re-matching by inverse-projection voting under a starting transform.
bool q_affine_refineaffinematching_disA2Binvp_voting(const std::vector<Coord3D_PCM>& vec_A,
                                                     const std::vector<Coord3D_PCM>& vec_B, int n_affineweight,
                                                     ValueMatrix& arr_votematrix, std::vector<int>& arr1d_A2Bindex,
                                                     std::vector<double>& arr_B2Acost,
                                                     const NEWMAT::Matrix& x4x4_affinematrix);

#endif
