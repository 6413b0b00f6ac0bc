// The index of a tree's cable and the nearest point on it.
#include "verdict/cable_distance.h"

#include "tests/oracles/cable_index_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

// A random tree on a small grid, so that midpoints tie and nodes repeat;
// some nodes without a place (NaN) and some links out of range.
void random_tree(std::mt19937& gen, size_t n, morph::PointSet& points, std::vector<int>& parents)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    points.clear();
    parents.clear();
    for (size_t j = 0; j < n; j++) {
        // The j > 0 test comes first so that gen() % j never divides by zero. A copied place
        // carries over an earlier NaN too, and a link between two copies has length 0.
        if (j > 0 && gen() % 8 == 0)
            points.push_back(points[gen() % j]);
        else
            points.push_back(
                {static_cast<double>(gen() % 6), static_cast<double>(gen() % 6), static_cast<double>(gen() % 2)});
        if (gen() % 40 == 0) points.back().z = nan;
        // The parent runs from -2 to j: for j = 5 the draw is 0 to 7 and the parent -2 to 5.
        // Negative values name no node and j is a link to itself, so node 0 never gets a usable
        // parent.
        parents.push_back(static_cast<int>(gen() % (j + 3)) - 2);
    }
}

// The comparison is exact, and NaN differs from itself, so a match also shows that neither set
// holds a point without a place.
bool same_points(const morph::PointSet& a, const morph::PointSet& b)
{
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); k++)
        if (a[k].x != b[k].x || a[k].y != b[k].y || a[k].z != b[k].z) return false;
    return true;
}

} // namespace

TEST(CableDistance, TheIndexIsTheOraclesAndItsNearestPointsAreTheNearest)
{
    std::mt19937 gen(11);
    for (int trial = 0; trial < 40; trial++) {
        morph::PointSet points;
        std::vector<int> parents;
        random_tree(gen, 1 + gen() % 300, points, parents);
        std::vector<std::pair<int, int>> links;
        std::vector<int> alone;
        // Both builders get the same links and lone nodes, so a difference between the indexes can
        // come only from the building.
        morph::tree_links(parents, points.size(), links, alone);
        morph::CableIndex fast, slow;
        morph::cable_index_build(points, links, alone, fast);
        oracle::cable_index_build(points, links, alone, slow);
        ASSERT_TRUE(same_points(fast.a, slow.a)) << trial;
        ASSERT_TRUE(same_points(fast.b, slow.b)) << trial;
        EXPECT_EQ(fast.node_a, slow.node_a) << trial;
        EXPECT_EQ(fast.node_b, slow.node_b) << trial;
        ASSERT_EQ(fast.boxes.size(), slow.boxes.size()) << trial;
        for (size_t k = 0; k < fast.boxes.size(); k++) {
            const morph::CableBox &f = fast.boxes[k], &s = slow.boxes[k];
            EXPECT_TRUE(f.begin == s.begin && f.end == s.end && f.left == s.left && f.right == s.right) << trial;
            for (int c = 0; c < 3; c++) EXPECT_TRUE(f.lo[c] == s.lo[c] && f.hi[c] == s.hi[c]) << trial;
        }
        // Every segment tried: no nearer point than the index's.
        for (int q = 0; q < 20; q++) {
            const morph::MatchPoint query{0.37 * (gen() % 20), 0.29 * (gen() % 20), 0.5 * (gen() % 3)};
            const morph::CableHit hit = morph::cable_nearest(fast, query);
            double best = std::numeric_limits<double>::infinity();
            // The scan makes no use of the boxes, so a segment wrongly passed over by the search
            // shows as a hit farther than best.
            for (size_t s = 0; s < fast.a.size(); s++)
                best = std::min(best, morph::segment_distance(fast.a[s], fast.b[s], query));
            // An index without segments has no nearest point, which a negative distance reports.
            // Otherwise cable_nearest must arrive at the very value segment_distance gives, with
            // no tolerance.
            if (fast.a.empty())
                EXPECT_LT(hit.distance, 0);
            else
                EXPECT_EQ(hit.distance, best) << trial;
        }
    }
}
