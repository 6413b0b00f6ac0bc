// The input checks that several engine modules make, in one copy each.
#ifndef CORRESPONDENCE_CORRSET_CHECKS_H
#define CORRESPONDENCE_CORRSET_CHECKS_H

#include "correspondence/corrset_types.h"

#include <newmat/newmat.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace morph
{

// Elementary steps of sorting one value, for the thread split of row loops
// that sort.
constexpr size_t kSortStepsPerValue = 16;

// True when every row of the matrix has exactly `cols` entries.
// Inputs:  m  rows of any vector type; cols  the wanted length
template <typename Row> bool all_rows_have(const std::vector<Row>& m, size_t cols)
{
    for (const Row& row : m)
        if (row.size() != cols) return false;
    return true;
}

// True when every entry of a match vector is -1 (no partner) or an index
// 0 .. n_targets-1. The vector's length is the caller's to check.
// Inputs:  match  partner indices; n_targets  size of the partner set
bool match_entries_valid(const std::vector<int>& match, size_t n_targets);

// True when x, y and z are all finite. Inline: the RANSAC loops call it
// once per point.
inline bool finite_point(const MatchPoint& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// True when every point of the set is finite (true for an empty set).
bool all_points_finite(const PointSet& points);

// True when every value of the matrix is finite (true for an empty matrix).
bool all_values_finite(const ValueMatrix& m);

// True when no value of the matrix is below 0 (nor NaN).
bool all_values_nonnegative(const ValueMatrix& m);

// True when every entry of the newmat matrix is finite.
bool all_entries_finite(const NEWMAT::Matrix& m);

// How many distinct positions the set has, counted up to `limit` (a NaN
// coordinate makes its point differ from every other).
// Inputs:  points; limit  the count stops there
// Returns: 0 .. limit
size_t distinct_positions(const PointSet& points, size_t limit);

// True when the matrix is 4 x 4.
bool is_4x4(const NEWMAT::Matrix& m);

} // namespace morph

#endif
