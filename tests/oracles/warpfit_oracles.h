// The straightforward RANSAC search, kept as the test oracle of the fast one:
// every sample fitted and scored in turn with the full distance table.
#ifndef TESTS_ORACLES_WARPFIT_ORACLES_H
#define TESTS_ORACLES_WARPFIT_ORACLES_H

#include "correspondence/corrset_warpfit.h"

#include <vector>

// estimate_affine_ransac one iteration after another, each
// sample scored with inverse_projection_errors (the table-based total),
// drawing from rand() after srand(seed).
bool estimate_affine_ransac_oracle(const std::vector<morph::MatchPoint>& set_a,
                                   const std::vector<morph::MatchPoint>& set_b, const std::vector<int>& match_a_to_b,
                                   int n_iternum, int n_sampleponits, unsigned int seed,
                                   NEWMAT::Matrix& x4x4_affinematrix);

#endif
