// The one k-d tree against plain scans: the nearest index with its tie rule,
// and the running minimum of squared distances that the RANSAC score sums.
#include "correspondence/kdtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The straightforward nearest point: a scan in index order, lowest squared
// distance, lowest index of equal distances; non-finite points never match.
int nearest_oracle(const morph::PointSet& pts, const morph::MatchPoint& q, double& d2_best)
{
    d2_best = kInf;
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return -1;
    int best = -1;
    for (int i = 0; i < static_cast<int>(pts.size()); i++) {
        const morph::MatchPoint& p = pts[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        double d2 = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d2 < d2_best) {
            d2_best = d2;
            best = i;
        }
    }
    return best;
}

// The running minimum of the score: starts at +inf, takes strictly smaller
// sums only, so a NaN sum never wins.
double min_squared_oracle(const morph::PointSet& pts, const morph::MatchPoint& q)
{
    double best = kInf;
    for (const morph::MatchPoint& p : pts) {
        const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        const double s = dx * dx + dy * dy + dz * dz;
        if (s < best) best = s;
    }
    return best;
}

// Unit steps in random directions: points close along a curve, like a neuron.
morph::PointSet random_walk(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    morph::PointSet pts(1);
    for (int i = 1; i < n; i++) {
        double hx = gauss(rng), hy = gauss(rng), hz = gauss(rng);
        const double len = std::sqrt(hx * hx + hy * hy + hz * hz);
        pts.push_back({pts.back().x + hx / len, pts.back().y + hy / len, pts.back().z + hz / len});
    }
    return pts;
}

TEST(KdTreeNearest, MatchesTheScanExactlyWithTiesDuplicatesAndNonFinitePoints)
{
    std::mt19937 rng(7);
    // Small integer grids give many equal distances and duplicate points.
    std::uniform_int_distribution<int> grid(-3, 3), pick(0, 19);
    const int kSizes[] = {0, 1, 2, 3, 17, 200, 1000};
    for (int n : kSizes) {
        for (int trial = 0; trial < 5; trial++) {
            morph::PointSet pts(n);
            for (morph::MatchPoint& p : pts) {
                p = morph::MatchPoint{double(grid(rng)), double(grid(rng)), double(grid(rng)) * 0.5};
                int r = pick(rng);
                if (r == 0)
                    p.x = kNaN;
                else if (r == 1)
                    p.y = kInf;
                else if (r == 2)
                    p.z = -kInf;
            }
            morph::KdTree tree;
            morph::kdtree_build(pts, tree);
            // A hint carried from query to query, as a pass over a set does.
            uint32_t hint = tree.x.empty() ? 0 : morph::kdtree_first_leaf(tree);
            for (int q = 0; q < 300; q++) {
                morph::MatchPoint query{grid(rng) * 0.5, grid(rng) * 1.0, grid(rng) * 0.25};
                int r = pick(rng);
                if (r == 0)
                    query.z = kNaN;
                else if (r == 1)
                    query.x = -kInf;
                else if (r == 2)
                    query = morph::MatchPoint{1e300, -1e300, 0}; // squared distances overflow
                double d_fast, d_oracle;
                int i_fast = morph::kdtree_nearest(tree, query, d_fast);
                int i_oracle = nearest_oracle(pts, query, d_oracle);
                ASSERT_EQ(i_fast, i_oracle) << "n=" << n << " query " << query.x << " " << query.y << " " << query.z;
                ASSERT_EQ(std::memcmp(&d_fast, &d_oracle, sizeof(double)), 0);
                double d_hinted;
                ASSERT_EQ(morph::kdtree_nearest(tree, query, d_hinted, hint), i_oracle);
                ASSERT_EQ(std::memcmp(&d_hinted, &d_oracle, sizeof(double)), 0);
            }
        }
    }
}

TEST(KdTreeNearest, MatchesTheScanOnAContinuousCurve)
{
    morph::PointSet pts = random_walk(3000, 11);
    morph::KdTree tree;
    morph::kdtree_build(pts, tree);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coord(-40, 40);
    uint32_t hint = morph::kdtree_first_leaf(tree);
    for (int q = 0; q < 2000; q++) {
        // Half the queries are the points themselves (distance 0), and
        // each of those is near the last.
        morph::MatchPoint query = q % 2 ? pts[q] : morph::MatchPoint{coord(rng), coord(rng), coord(rng)};
        double d_fast, d_oracle, d_hinted;
        const int i_oracle = nearest_oracle(pts, query, d_oracle);
        ASSERT_EQ(morph::kdtree_nearest(tree, query, d_fast), i_oracle);
        ASSERT_EQ(d_fast, d_oracle);
        ASSERT_EQ(morph::kdtree_nearest(tree, query, d_hinted, hint), i_oracle);
        ASSERT_EQ(d_hinted, d_oracle);
    }
}

TEST(KdTreeNearestSquared, EqualsTheRunningMinimumWithTiesDuplicatesNonFiniteAndStaleHints)
{
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> grid(-4, 4), pick(0, 24);
    // 33 and more points make inner boxes; 2000 on a grid of 729 places
    // makes boxes of duplicates that cannot be split.
    const int kSizes[] = {1, 2, 31, 33, 500, 2000};
    for (int n : kSizes) {
        morph::PointSet pts(n);
        for (morph::MatchPoint& p : pts) {
            p = morph::MatchPoint{double(grid(rng)), double(grid(rng)) * 0.5, double(grid(rng)) * 0.25};
            const int r = pick(rng);
            if (r == 0) p.x = kNaN;
            if (r == 1) p.z = kInf;
        }
        morph::KdTree tree;
        morph::kdtree_build(pts, tree);
        if (tree.x.empty()) continue;
        uint32_t hint = morph::kdtree_first_leaf(tree);
        for (int q = 0; q < 400; q++) {
            morph::MatchPoint query{grid(rng) * 0.3, grid(rng) * 0.7, grid(rng) * 1.0};
            if (pick(rng) == 0) query = morph::MatchPoint{1e300, -1e300, 1e200}; // every sum overflows
            const double fast = morph::kdtree_nearest_squared(tree, query.x, query.y, query.z, hint);
            const double want = min_squared_oracle(pts, query);
            ASSERT_EQ(std::memcmp(&fast, &want, sizeof fast), 0) << "n=" << n << " q=" << q;
            ASSERT_LT(hint, tree.nodes.size());
            ASSERT_EQ(tree.nodes[hint].left, 0u);
        }
    }
}

TEST(KdTree, LeavesOutNonFinitePointsAndKeepsTheirIndices)
{
    const morph::PointSet pts = {{kNaN, 0, 0}, {1, 2, 3}, {0, kInf, 0}, {4, 5, 6}};
    morph::KdTree tree;
    morph::kdtree_build(pts, tree);
    ASSERT_EQ(tree.x.size(), 2u);
    double d2 = 0;
    EXPECT_EQ(morph::kdtree_nearest(tree, {4, 5, 7}, d2), 3);
    EXPECT_EQ(d2, 1.0);
    // Rebuilt in place over nothing finite: no answer.
    morph::kdtree_build({{kNaN, 0, 0}}, tree);
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_EQ(morph::kdtree_nearest(tree, {0, 0, 0}, d2), -1);
    EXPECT_EQ(d2, kInf);
}

} // namespace
