// The straightforward RANSAC search, kept as the test oracle of the fast one:
// every sample fitted and scored in turn with the full distance table.
#ifndef TESTS_ORACLES_WARPFIT_ORACLES_H
#define TESTS_ORACLES_WARPFIT_ORACLES_H

#include "correspondence/corrset_warpfit.h"

#include <vector>

// q_affine_estimate_affinmatrix_RANSAC one iteration after another, each
// sample scored with q_affine_compute_invp_err (the table-based total),
// drawing from rand() after srand(seed).
bool q_affine_estimate_affinmatrix_RANSAC_oracle(const std::vector<Coord3D_PCM>& arr_A,
                                                 const std::vector<Coord3D_PCM>& arr_B,
                                                 const std::vector<int>& arr1d_A2Bindex, int n_iternum,
                                                 int n_sampleponits, unsigned int seed,
                                                 NEWMAT::Matrix& x4x4_affinematrix);

#endif
