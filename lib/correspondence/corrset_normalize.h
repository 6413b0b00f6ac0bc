// Normalization of a point set to its centroid and mean radius.
#ifndef CORRESPONDENCE_CORRSET_NORMALIZE_H
#define CORRESPONDENCE_CORRSET_NORMALIZE_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <vector>

namespace morph
{

// Centres a point set on its centroid and scales it to mean radius 1.
// Inputs:  vec_input  the set (by value, so the output may alias it)
// Outputs: vec_output the normalized copy; x4x4_normalize  the 4x4 matrix
//          that maps an input point (x, y, z, 1) to its normalized point
// Returns: false, with "ERROR: ..." on standard error, on an empty set
bool normalize_point_set(std::vector<MatchPoint> vec_input, std::vector<MatchPoint>& vec_output,
                         NEWMAT::Matrix& x4x4_normalize);
// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool normalize_point_set(std::vector<MatchPoint> vec_input, std::vector<MatchPoint>& vec_output,
                         NEWMAT::Matrix& x4x4_normalize, morph::RunContext& run);

} // namespace morph

#endif
