// The input checks shared by the engine modules.
#include "correspondence/corrset_checks.h"

#include <cmath>

namespace morph
{

bool match_entries_valid(const std::vector<int>& match, size_t n_targets)
{
    // Without the t >= 0 test, -1 would turn into a huge size_t and be refused. With n_targets 3,
    // -1 to 2 pass; -2 and 3 fail.
    for (int t : match)
        if (t < -1 || (t >= 0 && static_cast<size_t>(t) >= n_targets)) return false;
    return true;
}

bool all_points_finite(const PointSet& points)
{
    for (const MatchPoint& p : points)
        if (!finite_point(p)) return false;
    return true;
}

size_t distinct_positions(const PointSet& points, size_t limit)
{
    std::vector<MatchPoint> seen;
    for (const MatchPoint& p : points) {
        // Bounds the work to at most limit comparisons per point; a limit of 0 returns 0.
        if (seen.size() >= limit) break;
        bool is_new = true;
        // Equality is exact, with no tolerance, though 0.0 and -0.0 match.
        for (const MatchPoint& q : seen)
            if (p.x == q.x && p.y == q.y && p.z == q.z) is_new = false;
        if (is_new) seen.push_back(p);
    }
    return seen.size();
}

bool all_values_finite(const ValueMatrix& m)
{
    for (const auto& row : m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

bool all_values_nonnegative(const ValueMatrix& m)
{
    // The negated >= also refuses NaN, which v < 0 would let through; +infinity passes.
    for (const auto& row : m)
        for (double v : row)
            if (!(v >= 0)) return false;
    return true;
}

bool all_entries_finite(const NEWMAT::Matrix& m)
{
    for (int r = 1; r <= m.Nrows(); r++)
        for (int c = 1; c <= m.Ncols(); c++)
            if (!std::isfinite(m(r, c))) return false;
    return true;
}

bool is_4x4(const NEWMAT::Matrix& m)
{
    return m.Nrows() == 4 && m.Ncols() == 4;
}

} // namespace morph
