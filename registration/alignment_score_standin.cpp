/*
 * Scores a placement by the share of each tree's nodes whose nearest node in the other tree lies
 * within a reach set by the fixed tree's median edge length.
 */
#include "registration/alignment_score_standin.h"

#include "correspondence/kdtree.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace
{

constexpr double kCloseUnits = 2;
constexpr double kGoodShare = 0.8;

// Roots and out-of-range parents add no edge; an even count takes the upper middle, so lengths 1,
// 2, 3 and 10 give 3.
double median_edge(const PointSet& points, const std::vector<int>& parents)
{
    std::vector<double> d;
    for (size_t i = 0; i < parents.size() && i < points.size(); i++) {
        const int p = parents[i];
        if (p < 0 || static_cast<size_t>(p) >= points.size()) continue;
        const Coord3D_PCM& a = points[i];
        const Coord3D_PCM& b = points[static_cast<size_t>(p)];
        d.push_back(std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
    }
    // Returning 1 here, and for a zero median below, keeps the caller's reach above zero.
    if (d.empty()) return 1;
    std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
    return d[d.size() / 2] > 0 ? d[d.size() / 2] : 1;
}

double close_share(const PointSet& queries, const PointSet& points, double reach)
{
    KdTree tree;
    kdtree_build(points, tree);
    size_t n_close = 0;
    for (const Coord3D_PCM& q : queries) {
        double d2;
        // The sign test comes first so that d2 is read only after a hit.
        if (kdtree_nearest(tree, q, d2) >= 0 && d2 <= reach * reach) n_close++;
    }
    return queries.empty() ? 0 : static_cast<double>(n_close) / static_cast<double>(queries.size());
}

} // namespace

AlignmentScore score_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moved,
                               const std::vector<int>&, const double[4][4])
{
    const double reach = kCloseUnits * median_edge(fixed, fixed_parents);
    const double moved_close = close_share(moved, fixed, reach), fixed_close = close_share(fixed, moved, reach);
    AlignmentScore s;
    s.score = (moved_close + fixed_close) / 2;
    // Only the moved share decides: 0.9 moved and 0.5 fixed score 0.7, yet count as good.
    s.good = moved_close >= kGoodShare;
    if (!s.good) s.reason = "few moved nodes near the fixed tree";
    return s;
}

} // namespace morph
