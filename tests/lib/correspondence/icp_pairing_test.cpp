// The pairing of a trimmed ICP round: the radix sort against std::sort, the
// overlap read off the sorted distances, and a cost that shrinking cannot
// lower.
#include "correspondence/icp_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{

TEST(SortDistances, EqualsStdSortBitForBit)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, 9), small(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const size_t kSizes[] = {0, 1, 2, 7, 100, 5000};
    for (size_t n : kSizes) {
        for (int trial = 0; trial < 4; trial++) {
            std::vector<double> values(n);
            for (double& v : values) {
                // Ties, zeros, subnormal, huge and infinite values, and
                // values that share their high bits.
                const int r = pick(rng);
                v = r == 0   ? 0.0
                    : r == 1 ? double(small(rng))
                    : r == 2 ? std::numeric_limits<double>::denorm_min() * small(rng)
                    : r == 3 ? 1e300 * unit(rng)
                    : r == 4 ? std::numeric_limits<double>::infinity()
                    : r == 5 ? 1.0 + 1e-15 * small(rng)
                             : unit(rng);
            }
            std::vector<double> expected = values;
            std::sort(expected.begin(), expected.end());
            morph::sort_distances(values);
            ASSERT_EQ(values.size(), expected.size());
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(std::memcmp(&values[i], &expected[i], sizeof(double)), 0) << "n=" << n << " at " << i;
        }
    }
}

TEST(OverlapCount, CutsWhereTheSortedDistancesTurnUpwards)
{
    std::mt19937 rng(3);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Distances of a jitter: the size of a 3-D Gaussian step.
    const auto jitter = [&](size_t n) {
        std::vector<double> d(n);
        for (double& v : d) v = std::sqrt(std::pow(gauss(rng), 2) + std::pow(gauss(rng), 2) + std::pow(gauss(rng), 2));
        return d;
    };
    const struct {
        const char* name;
        size_t n_inliers;
        size_t n_outliers;
        double outlier_from; // outliers spread from here to 100 jitters
        size_t lowest, highest;
    } cases[] = {
        // The cut lies about two RMS out, so a few per cent of the jitter's
        // own tail go with it.
        {"no outlier", 2000, 0, 0, 1880, 2000},
        {"40 % far outliers", 1200, 800, 20, 1130, 1200},
        {"60 % far outliers", 800, 1200, 20, 750, 800},
        {"outliers from just beyond the jitter", 1000, 1000, 6, 940, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> d = jitter(c.n_inliers);
        std::uniform_real_distribution<double> far(c.outlier_from, 100);
        for (size_t k = 0; k < c.n_outliers; k++) d.push_back(far(rng));
        std::sort(d.begin(), d.end());
        const size_t k = morph::overlap_count(d);
        EXPECT_GE(k, c.lowest);
        EXPECT_LE(k, c.highest);
    }

    // Equal distances, zeros included, are all kept; an overlap below a
    // tenth is not told from none, and all is kept.
    EXPECT_EQ(morph::overlap_count(std::vector<double>(50, 0.0)), 50u);
    EXPECT_EQ(morph::overlap_count(std::vector<double>(50, 2.5)), 50u);
    EXPECT_EQ(morph::overlap_count(std::vector<double>{1.0}), 1u);
    std::vector<double> zeros_then_far(90, 0.0);
    zeros_then_far.insert(zeros_then_far.end(), 10, 1e6);
    EXPECT_EQ(morph::overlap_count(zeros_then_far), 90u);
    std::vector<double> few_then_far(3, 1.0);
    few_then_far.insert(few_then_far.end(), 97, 1e6);
    EXPECT_EQ(morph::overlap_count(few_then_far), 100u);
}

// Points along three crossing lines: a dense middle and sparse far ends.
morph::PointSet star(int n)
{
    morph::PointSet pts;
    for (int i = 0; i < n; i++) {
        const double t = (i / 3) * (i % 7 == 0 ? 1.0 : 0.1);
        pts.push_back(i % 3 == 0   ? morph::MatchPoint{t, 0.01 * t, 0}
                      : i % 3 == 1 ? morph::MatchPoint{0, t, 0.02 * t}
                                   : morph::MatchPoint{0.03 * t, 0, t});
    }
    return pts;
}

morph::AffineRows scaled(double s)
{
    morph::AffineRows rows{};
    for (int r = 0; r < 3; r++) rows.t[r][r] = s;
    return rows;
}

TEST(ScoreICPPairs, ShrinkingOntoPartOfTheReferenceCostsMore)
{
    const morph::PointSet points_a = star(3000);
    morph::KdTree tree;
    morph::kdtree_build(points_a, tree);
    morph::ICPPairs pairs;
    morph::ICPPairScore same, shrunk;
    morph::score_icp_pairs(points_a, tree, points_a, scaled(1.0), morph::ICPCut::overlap, 0, pairs, same);
    EXPECT_EQ(same.cost, 0);
    EXPECT_EQ(same.share_a, 1);
    EXPECT_EQ(same.n_kept, 6000);
    // Shrunk, B lies on the dense middle of A, so its own pairs are near;
    // most of A then has no counterpart.
    morph::score_icp_pairs(points_a, tree, points_a, scaled(0.7), morph::ICPCut::overlap, 0, pairs, shrunk);
    EXPECT_GT(shrunk.cost, 0);
    EXPECT_LT(shrunk.share_a, 0.9);
    EXPECT_GE(pairs.index_a.size(), 1u);
}

TEST(ScoreICPPairs, FindsTheShareOfThePartThatHasACounterpart)
{
    // B: the first 40 % of A's points, exact; A's other points lie farther
    // from B the farther along they are.
    morph::PointSet points_a;
    for (int i = 0; i < 1000; i++) points_a.push_back(morph::MatchPoint{0.1 * i, std::sin(0.05 * i), 0.02 * (i % 5)});
    const morph::PointSet points_b(points_a.begin(), points_a.begin() + 400);
    morph::KdTree tree;
    morph::kdtree_build(points_a, tree);
    morph::ICPPairs pairs;
    morph::ICPPairScore score;
    morph::score_icp_pairs(points_a, tree, points_b, scaled(1.0), morph::ICPCut::overlap, 0, pairs, score);
    EXPECT_EQ(score.share_b, 1);
    EXPECT_NEAR(score.share_a, 0.4, 0.01);
    // The generous rule keeps more of A for the fit, the score the same.
    morph::ICPPairs generous;
    morph::ICPPairScore again;
    morph::score_icp_pairs(points_a, tree, points_b, scaled(1.0), morph::ICPCut::median, 0, generous, again);
    EXPECT_GT(generous.index_a.size(), pairs.index_a.size());
    EXPECT_EQ(again.cost, score.cost);
    EXPECT_EQ(again.n_kept, score.n_kept);
}

TEST(ScoreICPPairs, NonFinitePointsMakeNoPair)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    morph::PointSet points_a = star(100), points_b = points_a;
    points_a[3].x = kNaN;
    points_b[5].z = std::numeric_limits<double>::infinity();
    morph::KdTree tree;
    morph::kdtree_build(points_a, tree);
    morph::ICPPairs pairs;
    morph::ICPPairScore score;
    morph::score_icp_pairs(points_a, tree, points_b, scaled(1.0), morph::ICPCut::overlap, 0, pairs, score);
    for (size_t k = 0; k < pairs.index_a.size(); k++) {
        EXPECT_NE(pairs.index_a[k], 3);
        EXPECT_NE(pairs.index_b[k], 5);
    }
    const morph::PointSet all_nan(10, morph::MatchPoint{kNaN, 0, 0});
    morph::score_icp_pairs(points_a, tree, all_nan, scaled(1.0), morph::ICPCut::overlap, 0, pairs, score);
    EXPECT_EQ(score.n_kept, 0);
    EXPECT_EQ(score.cost, -1);
    EXPECT_TRUE(pairs.index_a.empty());
}

} // namespace
