// Geodesic distance matrix: shortest paths through the K-nearest-neighbour graph.
#ifndef CORRESPONDENCE_EXTRA_CORRSET_GEODESIC_H
#define CORRESPONDENCE_EXTRA_CORRSET_GEODESIC_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <vector>

namespace morph
{

// Shortest-path lengths through the graph that links each point to its K
// nearest others (links made by either end count both ways); separate
// components are joined at their closest pair.
// Inputs:  vec_input  n points (by value); neighbour_count  2 .. n
// Outputs: arr_dismatrix  n x n (a non-empty input matrix is replaced after a
//          "WARNING: " line)
// Returns: false, with "ERROR: ..." on standard error, on an empty set, an
//          invalid K, a failed inner step, or components that cannot be
//          joined (only NaN or huge coordinates do that)
bool geodesic_distance_matrix(std::vector<MatchPoint> vec_input, int neighbour_count, ValueMatrix& arr_dismatrix);

// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool geodesic_distance_matrix(std::vector<MatchPoint> vec_input, int neighbour_count, ValueMatrix& arr_dismatrix,
                              morph::RunContext& run);

} // namespace morph

#endif
