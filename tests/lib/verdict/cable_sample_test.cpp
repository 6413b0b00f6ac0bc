// The sample of a tree's nodes spread over its cable.
#include "verdict/cable_sample.h"

#include "tests/oracles/cable_sample_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

using morph::CableSample;
using morph::sample_cable;

// An unbranched chain of n nodes one unit apart along x, node 0 the root.
void chain(size_t n, morph::PointSet& points, std::vector<int>& parents)
{
    for (size_t j = 0; j < n; j++) {
        points.push_back({static_cast<double>(j), 0, 0});
        parents.push_back(static_cast<int>(j) - 1);
    }
}

} // namespace

TEST(CableSample, SmallTreesAndTreesWithoutLinksAreTakenInFileOrder)
{
    const struct {
        size_t n, n_max;
        bool linked;
        std::vector<size_t> nodes;
    } cases[] = {
        {6, 6, true, {0, 1, 2, 3, 4, 5}}, // at the budget: every node
        {3, 10, true, {0, 1, 2}},         // under it
        {10, 5, false, {0, 2, 4, 6, 8}},  // no parents: evenly in file order
        {7, 3, false, {0, 2, 4}},
    };
    for (const auto& c : cases) {
        morph::PointSet points;
        std::vector<int> parents;
        chain(c.n, points, parents);
        if (!c.linked) parents.assign(c.n, -1);
        CableSample s;
        sample_cable(points, parents, c.n_max, s);
        EXPECT_EQ(s.nodes, c.nodes);
        EXPECT_EQ(s.spacing, 0);
    }
}

TEST(CableSample, AChainIsSampledAtEqualPathLengthWithItsEnds)
{
    morph::PointSet points;
    std::vector<int> parents;
    chain(1001, points, parents);
    CableSample s;
    sample_cable(points, parents, 21, s);
    EXPECT_EQ(s.cable_length, 1000);
    EXPECT_EQ(s.kept_ends, 2u); // the root and the leaf
    ASSERT_EQ(s.nodes.size(), 21u);
    EXPECT_EQ(s.nodes.front(), 0u);
    EXPECT_EQ(s.nodes.back(), 1000u);
    // 19 marks 1000/19 apart, the first half a spacing in: each mark gives the
    // first node at or past it.
    EXPECT_DOUBLE_EQ(s.spacing, 1000.0 / 19);
    for (size_t k = 1; k <= 19; k++)
        EXPECT_EQ(s.nodes[k], static_cast<size_t>(std::ceil((static_cast<double>(k) - 0.5) * s.spacing))) << k;
}

TEST(CableSample, BranchesGetSamplesInProportionToTheirLength)
{
    // A root with two unbranched arms: 300 units along +x, 100 along -y.
    morph::PointSet points{{0, 0, 0}};
    std::vector<int> parents{-1};
    for (int j = 1; j <= 300; j++) {
        points.push_back({static_cast<double>(j), 0, 0});
        parents.push_back(j - 1);
    }
    for (int j = 1; j <= 100; j++) {
        points.push_back({0, -static_cast<double>(j), 0});
        parents.push_back(j == 1 ? 0 : static_cast<int>(points.size()) - 2);
    }
    CableSample s;
    sample_cable(points, parents, 43, s);
    EXPECT_EQ(s.kept_ends, 3u); // the root (a branch point) and two leaves
    size_t on_x = 0, on_y = 0;
    for (size_t j : s.nodes) (points[j].y < 0 ? on_y : on_x)++;
    EXPECT_EQ(s.nodes.size(), 43u);
    EXPECT_NEAR(static_cast<double>(on_x) / static_cast<double>(on_y), 3.0, 0.35);
}

TEST(CableSample, EndsThatWouldCrowdTheBudgetAreNotKept)
{
    // A comb: a spine of 100 nodes, each with a leaf of its own; every spine
    // node but the last branches, so 199 of the 200 nodes are ends.
    morph::PointSet points;
    std::vector<int> parents;
    for (int j = 0; j < 100; j++) {
        points.push_back({static_cast<double>(j), 0, 0});
        parents.push_back(j == 0 ? -1 : 2 * (j - 1));
        points.push_back({static_cast<double>(j), 0.5, 0});
        parents.push_back(2 * j);
    }
    CableSample s;
    sample_cable(points, parents, 50, s);
    EXPECT_EQ(s.kept_ends, 0u);
    EXPECT_LE(s.nodes.size(), 50u);
    EXPECT_GE(s.nodes.size(), 40u);
    for (size_t k = 1; k < s.nodes.size(); k++) EXPECT_LT(s.nodes[k - 1], s.nodes[k]);
}

TEST(CableSample, LinksOutOfRangeOrToThemselvesCountAsNone)
{
    morph::PointSet points;
    std::vector<int> parents;
    chain(40, points, parents);
    parents[10] = 40; // no such node
    parents[20] = 20; // itself
    parents[30] = -7;
    CableSample s;
    sample_cable(points, parents, 12, s);
    EXPECT_EQ(s.cable_length, 36); // 39 links less the three cut
    EXPECT_LE(s.nodes.size(), 12u);
}

TEST(CableSample, LinksLongerThanTheSpacingStillUseTheBudget)
{
    // Links of 10 and 0.1 units in turn: at the first spacing each long link
    // holds a mark and the short ones hardly any (about 100 nodes), so more
    // marks are laid.
    morph::PointSet points{{0, 0, 0}};
    std::vector<int> parents{-1};
    double x = 0;
    for (int j = 1; j < 200; j++) {
        x += j % 2 == 1 ? 10.0 : 0.1;
        points.push_back({x, 0, 0});
        parents.push_back(j - 1);
    }
    CableSample s;
    sample_cable(points, parents, 150, s);
    EXPECT_LE(s.nodes.size(), 150u);
    EXPECT_GE(s.nodes.size(), 130u);
    EXPECT_LT(s.spacing, x / 148);
}

TEST(CableSample, TheSameAsTheOracleOnRandomTrees)
{
    // Random trees with repeated nodes (links of length 0), equal link
    // lengths (a grid), a node without a place (NaN), links out of range,
    // and roots: the oracle's sample, node for node and bit for bit.
    std::mt19937 gen(7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int trial = 0; trial < 60; trial++) {
        const size_t n = 20 + gen() % 400;
        morph::PointSet points;
        std::vector<int> parents;
        for (size_t j = 0; j < n; j++) {
            const int kind = static_cast<int>(gen() % 10);
            if (j > 0 && kind == 0) {
                points.push_back(points[gen() % j]);
            } else {
                points.push_back(
                    {static_cast<double>(gen() % 8), static_cast<double>(gen() % 8), static_cast<double>(gen() % 3)});
            }
            parents.push_back(j == 0 || kind == 1 ? -1 : static_cast<int>(gen() % (j + 2)) - 1);
        }
        if (trial % 6 == 5) points[gen() % n].y = nan;
        const size_t n_max = 5 + gen() % (n / 2);
        CableSample fast, slow;
        sample_cable(points, parents, n_max, fast);
        oracle::sample_cable(points, parents, n_max, slow);
        EXPECT_EQ(fast.nodes, slow.nodes) << trial;
        EXPECT_EQ(std::isnan(fast.cable_length), std::isnan(slow.cable_length)) << trial;
        if (!std::isnan(slow.cable_length)) {
            EXPECT_EQ(fast.cable_length, slow.cable_length) << trial;
        }
        EXPECT_EQ(fast.kept_ends, slow.kept_ends) << trial;
        if (!std::isnan(slow.spacing)) {
            EXPECT_EQ(fast.spacing, slow.spacing) << trial;
        }
    }
}
