// Polishing by one-to-one node pairs: from a start well off the truth it
// reaches an exact pair's map, either tree being the one with fewer nodes,
// with each model; and its cost does not reward laying the moved nodes on
// a few of the other tree's.
#include "search/assignment_polish.h"

#include "correspondence/affine_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using morph::Model;
using morph::PointSet;

// A 3D branching cloud of n nodes, with each node's parent (a random earlier one).
void random_tree(size_t n, uint32_t seed, morph::PointSet& points, std::vector<int>& parents)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> step(-10, 10);
    points.assign(1, morph::MatchPoint{0, 0, 0});
    parents.assign(1, -1);
    for (size_t i = 1; i < n; i++) {
        const size_t p = gen() % i;
        points.push_back({points[p].x + step(gen), points[p].y + step(gen), points[p].z + step(gen)});
        parents.push_back(static_cast<int>(p));
    }
}

NEWMAT::Matrix rotation_about_z(double degrees, double scale, double shift)
{
    const double a = degrees * 3.14159265358979323846 / 180;
    NEWMAT::Matrix m(4, 4);
    m = 0;
    m(1, 1) = scale * std::cos(a);
    m(1, 2) = -scale * std::sin(a);
    m(2, 1) = scale * std::sin(a);
    m(2, 2) = scale * std::cos(a);
    m(3, 3) = scale;
    m(1, 4) = shift;
    m(2, 4) = -shift;
    m(4, 4) = 1;
    return m;
}

} // namespace

TEST(AssignmentPolish, ReachesTheMapOfAnExactPairFromAStartOffIt)
{
    struct Case {
        const char* what;
        size_t fixed_nodes, moving_nodes; // the moving tree: the first nodes of the fixed one, moved
        Model model;
        double scale;
    };
    const Case cases[] = {
        {"rigid, whole", 30, 30, Model::rigid, 1},
        {"similarity, the moving tree partial", 40, 25, Model::similarity, 1.3},
        {"affine, the fixed tree partial", 25, 40, Model::affine, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        morph::PointSet whole;
        std::vector<int> parents;
        random_tree(std::max(c.fixed_nodes, c.moving_nodes), 5, whole, parents);
        const morph::PointSet fixed(whole.begin(), whole.begin() + static_cast<long>(c.fixed_nodes));
        const std::vector<int> fixed_parents(parents.begin(), parents.begin() + static_cast<long>(c.fixed_nodes));
        // moving = truth^-1 (fixed): built as the fixed nodes moved by the inverse map.
        const NEWMAT::Matrix truth = rotation_about_z(50, c.scale, 7);
        const NEWMAT::Matrix inverse = truth.i();
        morph::PointSet moving;
        morph::apply_affine(inverse, morph::PointSet(whole.begin(), whole.begin() + static_cast<long>(c.moving_nodes)),
                            moving);
        const std::vector<int> moving_parents(parents.begin(), parents.begin() + static_cast<long>(c.moving_nodes));
        const morph::TreePair trees{fixed, fixed_parents, moving, moving_parents};
        ASSERT_EQ(morph::assignment_tries(trees), morph::kEveryTry);
        morph::PairingSets sets;
        ASSERT_TRUE(morph::pairing_sets(trees, sets));

        // 15 degrees and a little scale off the truth.
        const NEWMAT::Matrix start = rotation_about_z(15, 1.05, 3) * truth;
        morph::AssignedFit fit;
        ASSERT_TRUE(morph::polish_through_models(trees, sets, start, morph::ModelChoice{c.model, false}, fit));
        EXPECT_LT(fit.cost, 1e-12);
        for (int r = 1; r <= 3; r++)
            for (int k = 1; k <= 4; k++) EXPECT_NEAR(fit.matrix(r, k), truth(r, k), 1e-6) << r << ", " << k;
        EXPECT_LT(morph::assignment_cost(trees, sets, fit.matrix), morph::assignment_cost(trees, sets, start));
    }
}

TEST(AssignmentPolish, ShrinkingTheTreeOntoAFewNodesGainsNothing)
{
    morph::PointSet fixed;
    std::vector<int> parents;
    random_tree(30, 9, fixed, parents);
    const morph::TreePair trees{fixed, parents, fixed, parents};
    NEWMAT::Matrix identity(4, 4);
    identity = 0;
    for (int k = 1; k <= 4; k++) identity(k, k) = 1;
    morph::PairingSets sets;
    ASSERT_TRUE(morph::pairing_sets(trees, sets));
    EXPECT_EQ(morph::assignment_cost(trees, sets, identity), 0);
    // Shrunk about a node, every moved node lies close to it: nearest nodes
    // would call that near, pairs of their own cannot.
    for (double scale : {0.5, 0.1, 1e-3}) {
        NEWMAT::Matrix shrink = identity * scale;
        shrink(4, 4) = 1;
        for (int k = 1; k <= 3; k++)
            shrink(k, 4) = (1 - scale) * (k == 1 ? fixed[7].x : k == 2 ? fixed[7].y : fixed[7].z);
        EXPECT_GT(morph::assignment_cost(trees, sets, shrink), 0.1) << scale;
    }
}

TEST(AssignmentPolish, RememberedAssignmentsChangeNoResult)
{
    // The polish with hops meets many placements twice; each is assigned once.
    // Against the same polish with nothing remembered (a fresh set for every
    // call): the same matrices and costs, bit for bit, on jittered pairs and
    // with ties (a tree laid onto a copy of itself).
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        morph::PointSet fixed, moving;
        std::vector<int> parents;
        random_tree(40, seed, fixed, parents);
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> jitter(-1, 1);
        moving = fixed;
        if (seed != 3)
            for (morph::MatchPoint& p : moving) p = {p.x + jitter(gen), p.y + jitter(gen), p.z + jitter(gen)};
        const morph::TreePair trees{fixed, parents, moving, parents};
        const NEWMAT::Matrix start = rotation_about_z(25, 1.1, 4);
        for (Model model : {Model::rigid, Model::affine}) {
            morph::PairingSets remembered;
            ASSERT_TRUE(morph::pairing_sets(trees, remembered));
            morph::AssignedFit first, again;
            ASSERT_TRUE(morph::polish_with_hops(trees, remembered, start, morph::ModelChoice{model, false}, first));
            EXPECT_FALSE(remembered.memo.empty());
            ASSERT_TRUE(morph::polish_with_hops(trees, remembered, start, morph::ModelChoice{model, false}, again));
            morph::PairingSets fresh;
            ASSERT_TRUE(morph::pairing_sets(trees, fresh));
            morph::AssignedFit plain;
            ASSERT_TRUE(morph::polish_through_models(trees, fresh, start, morph::ModelChoice{model, false}, plain));
            // Every assignment of the second run a remembered one.
            EXPECT_EQ(again.cost, first.cost);
            for (int r = 1; r <= 4; r++)
                for (int k = 1; k <= 4; k++) EXPECT_EQ(again.matrix(r, k), first.matrix(r, k));
            // A polish among remembered assignments as on an empty memo.
            morph::PairingSets fresh_again;
            ASSERT_TRUE(morph::pairing_sets(trees, fresh_again));
            morph::AssignedFit plain_in_filled;
            ASSERT_TRUE(morph::polish_through_models(trees, remembered, start, morph::ModelChoice{model, false},
                                                     plain_in_filled));
            EXPECT_EQ(plain_in_filled.cost, plain.cost);
            EXPECT_EQ(plain_in_filled.rounds, plain.rounds);
            for (int r = 1; r <= 4; r++)
                for (int k = 1; k <= 4; k++) EXPECT_EQ(plain_in_filled.matrix(r, k), plain.matrix(r, k));
            EXPECT_EQ(morph::assignment_cost(trees, fresh_again, first.matrix),
                      morph::assignment_cost(trees, remembered, first.matrix));
        }
    }
}
