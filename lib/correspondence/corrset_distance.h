// Straight-line distance matrices of a point set and its sorted distance contexts.
#ifndef CORRESPONDENCE_CORRSET_DISTANCE_H
#define CORRESPONDENCE_CORRSET_DISTANCE_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morph
{

// Straight-line distances of every pair of points.
// Inputs:  vec_input  n points (by value)
// Outputs: arr_dismatrix  n x n, symmetric, zero diagonal (a non-empty input
//          matrix is replaced after a "WARNING: " line)
// Returns: false, with "ERROR: ..." on standard error, on an empty set
bool euclidean_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix);

// Squared distances of every pair, each row sorted ascending (which point a
// value belongs to is not kept).
// Inputs:  vec_input  n points (by value)
// Outputs: arr_dismatrix  n x n, replaced silently
// Returns: false on an empty set or a failed sort
bool sorted_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix);

// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool euclidean_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix, morph::RunContext& run);
bool sorted_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix, morph::RunContext& run);

// Squared straight-line distance of two points, summed x, y, z.
inline double squared_distance(const MatchPoint& a, const MatchPoint& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Straight-line distance of points p and q, as the Euclidean matrix holds it.
inline double point_distance(const PointSet& points, size_t p, size_t q)
{
    return std::sqrt(squared_distance(points[p], points[q]));
}

// The sorted distance contexts of a distance matrix, row by row.
// Inputs:  arr_dismatrix  n rows; threads  the run's thread count
// Outputs: contexts  each row sorted ascending (as sorted_values sorts)
void sorted_rows(const ValueMatrix& arr_dismatrix, int threads, ValueMatrix& contexts);

// The sorted Euclidean distance context of point i: its distances to every
// point, ascending.
// Outputs: context  n values
void euclidean_context(const PointSet& points, size_t i, std::vector<double>& context);

// The sorted Euclidean distance contexts of a point set, built row by row
// without the full distance matrix.
// Inputs:  points  n points; threads  the run's thread count
// Outputs: contexts  n rows of n sorted distances
void euclidean_contexts(const PointSet& points, int threads, ValueMatrix& contexts);

// The sorted Euclidean contexts of a point set kept as orders: rank k of
// context i is the distance from point i to point at(i, k), recomputed bit
// for bit from the coordinates (a quarter of the doubles' size up to 65,536
// points, half above).
struct ContextOrders {
    size_t n = 0;
    std::vector<uint16_t> narrow;
    std::vector<uint32_t> wide;
    // The points' coordinates by axis, as the distances read them.
    std::vector<double> x, y, z;
    size_t at(size_t i, size_t k) const { return narrow.empty() ? wide[i * n + k] : narrow[i * n + k]; }
};

// Bytes of the orders of n points.
double context_orders_bytes(size_t n);

// Sizes the orders for the points (each context to be recorded once).
void start_context_orders(const PointSet& points, ContextOrders& orders);

// Context i as euclidean_context sorts it, and its order into orders: each
// rank takes a point whose distance has the bits of the sorted value, so that
// equal values (and NaNs in any place the sort puts them) come back the same.
// Outputs: context  n values; orders  context i
void sorted_context_order(const PointSet& points, size_t i, ContextOrders& orders, std::vector<double>& context);

// Context i rebuilt from its order: euclidean_context's values, bit for bit.
// Outputs: context  n values
void context_from_order(const ContextOrders& orders, size_t i, std::vector<double>& context);

} // namespace morph

#endif
