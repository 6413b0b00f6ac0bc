// The straightforward RANSAC search, kept as the test oracle of the fast one:
// every sample fitted and scored in turn with the full distance table.
#ifndef TESTS_ORACLES_WARPFIT_ORACLES_H
#define TESTS_ORACLES_WARPFIT_ORACLES_H

#include "correspondence/corrset_warpfit.h"

#include <vector>

// estimate_affine_ransac one iteration after another, each
// sample scored with inverse_projection_errors (the table-based total),
// drawing from rand() after srand(seed).
bool estimate_affine_ransac_oracle(const std::vector<morph::MatchPoint>& arr_A,
                                   const std::vector<morph::MatchPoint>& arr_B, const std::vector<int>& arr1d_A2Bindex,
                                   int n_iternum, int n_sampleponits, unsigned int seed,
                                   NEWMAT::Matrix& x4x4_affinematrix);

#endif
