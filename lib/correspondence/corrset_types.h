// The engine's point and matrix types and the constants its modules share.
#ifndef CORRESPONDENCE_CORRSET_TYPES_H
#define CORRESPONDENCE_CORRSET_TYPES_H

#include <cstddef>
#include <vector>

namespace morph
{

// One 3-D point of the engine. A point set is a vector of them; a point is
// known by its index, and the engine never reorders a caller's set.
struct MatchPoint {
    double x = 0, y = 0, z = 0;
};

using PointSet = std::vector<MatchPoint>;
using ValueMatrix = std::vector<std::vector<double>>;
using IndexMatrix = std::vector<std::vector<int>>;

// Unreachable distance of the geodesic graph and its test.
constexpr double kUnreachable = 1e100;
constexpr double kUnreachableTest = 5e99;
// Start of every running minimum of the engine.
constexpr double kRunningMinStart = 1e38;
// Ranks of a row or column that vote, and the votes of rank 0.
constexpr int kVoteRanks = 5;

// Bytes of a ValueMatrix of r rows of c doubles, with the allocator's
// overhead of a row.
inline double value_matrix_bytes(size_t r, size_t c)
{
    constexpr double kRowOverhead = sizeof(std::vector<double>) + 16;
    return static_cast<double>(r) * (static_cast<double>(c) * sizeof(double) + kRowOverhead);
}

} // namespace morph

#endif
