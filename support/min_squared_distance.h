// The scan at the leaves of the k-d tree: the smallest squared distance of a
// query to a run of points, in vector lanes where the processor has them.
#ifndef SUPPORT_MIN_SQUARED_DISTANCE_H
#define SUPPORT_MIN_SQUARED_DISTANCE_H

#include <cstddef>

namespace morph
{
namespace simd
{

// min(best, smallest (ax-x[k])^2 + (ay-y[k])^2 + (az-z[k])^2 over k < n),
// each sum rounded in that order, as a running minimum that takes strictly
// smaller values only: a NaN sum never wins. The lanes do the scalar
// operations, and the minimum of values that are not NaN does not depend on
// the order in which they are compared, so the result is the scalar loop's.
// Inputs:  x, y, z  n coordinates each; ax, ay, az  the query; best
// Returns: the new minimum
double min_squared_distance(const double* x, const double* y, const double* z, size_t n, double ax, double ay,
                            double az, double best);

} // namespace simd
} // namespace morph

#endif
