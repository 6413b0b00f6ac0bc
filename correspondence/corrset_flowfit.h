// Manifold refinement: neighbouring points of A move alike.
#ifndef CORRESPONDENCE_CORRSET_FLOWFIT_H
#define CORRESPONDENCE_CORRSET_FLOWFIT_H

#include "correspondence/corrset_seed.h"

// The bound on arr_constrainter is not enforced, since the parameter is a plain pointer: callers
// must supply kFlagCount flags. Results come back through the last two vectors, the only non-const
// references.
bool corrset_flowfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<Coord3D_PCM>& vec_A,
                     const std::vector<Coord3D_PCM>& vec_B, const ValueMatrix& arr_dismatrix_A,
                     const ValueMatrix& arr_dismatrix_B, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int K_neighbor, int K_candidate,
                     std::vector<double>& arr1d_A2Bcost, std::vector<int>& arr1d_A2Bindex);

#endif
