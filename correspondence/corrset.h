// The matching pipeline: initial matching, refinement, inverse projection.
#ifndef CORRESPONDENCE_CORRSET_H
#define CORRESPONDENCE_CORRSET_H

#include "correspondence/corrset_seed.h"

// Refinement methods of corrset.
constexpr int kRefineAffine = 1;
// Any method value other than these two skips refinement, so the initial matching becomes the
// result.
constexpr int kRefineManifold = 2;

// arr1d_A2Bindex gets one entry per point of A, an index into B or -1 for no partner; vec_B_invp
// is filled only under kRefineAffine.
bool corrset(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method,
             const int arr_voter[kFlagCount], int n_bin, int K, int n_refinemethod, int n_iter_affine,
             int n_affineweight, const bool arr_constrainter[kFlagCount], int n_iter_manifold, int K_neighbor,
             int K_candidate, std::vector<int>& arr1d_A2Bindex, std::vector<Coord3D_PCM>& vec_B_invp);

#endif
