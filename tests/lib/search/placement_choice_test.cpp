// The placement's choice beyond the tries: a second placement as good as the
// winner (turned, mirrored, or only turned about a flat tree's own axis), the
// twins of an exactly symmetric tree, a pair that already overlays kept
// together, and the local registration's bounded turn.
#include "search/placement_choice.h"

#include "correspondence/affine_transform.h"
#include "correspondence/model_fit.h"
#include "morphology/morphfiles.h"
#include "run/tree_points.h"
#include "search/alignment_search.h"
#include "support/message_sink.h"
#include "verdict/cable_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

using morph::Model;
using morph::PointSet;

struct Tree {
    morph::PointSet points;
    // Index of each point's parent within this same tree, negative for a root; points and parents
    // must grow together.
    std::vector<int> parents;
};

// A real neuron's cable sample, each kept node hung on its nearest kept ancestor.
Tree neuron(size_t n)
{
    const morph::NeuronTree nt = morph::read_swc_file(QString(MORPH_TEST_DATA_DIR "/real/neocortex_rat_c010398b.swc"));
    const morph::PointSet points = morph::tree_points(nt);
    const std::vector<int> parents = morph::tree_parents(nt);
    morph::CableSample sample;
    morph::sample_cable(points, parents, n, sample);
    // Place of each whole-tree node in the sample, -1 if left out; filled before any parent is
    // looked up, so the sample's order does not matter.
    std::vector<int> at(points.size(), -1);
    for (size_t k = 0; k < sample.nodes.size(); k++) at[sample.nodes[k]] = static_cast<int>(k);
    Tree out;
    for (size_t j : sample.nodes) {
        out.points.push_back(points[j]);
        // If node 9 hangs on 8 and 8 on 5, and 8 was left out while 5 sits at place 2, node 9 gets
        // parent 2. With no kept ancestor it becomes a root.
        int p = parents[j];
        while (p >= 0 && at[static_cast<size_t>(p)] < 0) p = parents[static_cast<size_t>(p)];
        out.parents.push_back(p < 0 ? -1 : at[static_cast<size_t>(p)]);
    }
    return out;
}

NEWMAT::Matrix rotation_about(int axis, double degrees, bool mirror = false)
{
    const double a = degrees * 3.14159265358979323846 / 180;
    NEWMAT::Matrix m(4, 4);
    m = 0.0;
    for (int k = 1; k <= 4; k++) m(k, k) = 1.0;
    // NEWMAT counts from 1. Cyclic order makes a positive angle turn the same way round about each
    // axis: axis 0 gives rows 2 and 3, axis 1 gives 3 and 1.
    const int i = (axis + 1) % 3 + 1, j = (axis + 2) % 3 + 1;
    m(i, i) = std::cos(a);
    m(i, j) = -std::sin(a);
    m(j, i) = std::sin(a);
    m(j, j) = std::cos(a);
    // The turn leaves this entry at 1, so negating it reflects across the plane at right angles to
    // the axis.
    if (mirror) m(axis + 1, axis + 1) = -1;
    return m;
}

// The tree and its copy turned half about a tilted axis through its root,
// joined at the root: exactly symmetric.
Tree symmetric(const Tree& half)
{
    size_t root = 0;
    while (half.parents[root] >= 0) root++;
    const morph::MatchPoint c = half.points[root];
    // Of unit length (0.1296 + 0.2304 + 0.64 = 1), as the half turn formula below needs.
    const double u[3] = {0.36, 0.48, 0.8};
    double half_turn[3][3];
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) half_turn[r][k] = 2 * u[r] * u[k] - (r == k ? 1.0 : 0.0);
    const NEWMAT::Matrix turn = morph::transform_through(half_turn, c, c);
    morph::PointSet turned;
    morph::apply_affine(turn, half.points, turned);
    Tree out = half;
    // The root stands for its own copy, so both halves hang on one node and n nodes become 2n - 1.
    std::vector<int> copy_at(half.points.size(), static_cast<int>(root));
    for (size_t i = 0; i < half.points.size(); i++) {
        if (i == root) continue;
        copy_at[i] = static_cast<int>(out.points.size());
        out.points.push_back(turned[i]);
        out.parents.push_back(-2); // set below, once every copy has its place
    }
    for (size_t i = 0; i < half.points.size(); i++) {
        if (i == root) continue;
        const int p = half.parents[i];
        // Needs a pass of its own because a parent may come after its child in the list.
        out.parents[static_cast<size_t>(copy_at[i])] = p < 0 ? -1 : copy_at[static_cast<size_t>(p)];
    }
    return out;
}

morph::WeighedPlacement placement(const NEWMAT::Matrix& m, double score, const char* name)
{
    return morph::WeighedPlacement{m, score, name};
}

TEST(PlacementChoice, ASecondPlacementIsAmbiguousOnlyWhenItScoresAsWellAndLiesElsewhere)
{
    const Tree tree = neuron(200);
    morph::PointSet flat = tree.points;
    for (morph::MatchPoint& p : flat) p.z = 0;
    // A turn of 0 degrees is the identity, so each other matrix is itself the move away from the
    // winner.
    const NEWMAT::Matrix winner = rotation_about(2, 0);
    struct Case {
        const char* name;
        const morph::PointSet* points;
        NEWMAT::Matrix other;
        double score;
        bool ambiguous, mirrored;
        double winner_score = 1.0;
    };
    // The rows bracket each limit: 0.985 of the winner's score is enough and 0.97 is not; 40
    // degrees is far enough and 10 is not. A score of 1.1 against 1.0 is no tie either. The flat
    // tree has z = 0 throughout, so negating z leaves it where it was. The last row ties at 0.1
    // with 0.1, yet so low a score must not count.
    const std::vector<Case> cases = {
        {"a half turn scoring 99 %", &tree.points, rotation_about(0, 180), 0.99, true, false},
        {"a half turn scoring 97 %", &tree.points, rotation_about(0, 180), 0.97, false, false},
        {"a half turn scoring far better", &tree.points, rotation_about(0, 180), 1.1, false, false},
        {"a turn of 10 degrees", &tree.points, rotation_about(1, 10), 1.0, false, false},
        {"a turn of 40 degrees", &tree.points, rotation_about(1, 40), 0.985, true, false},
        {"a mirror image", &tree.points, rotation_about(2, 0, true), 0.99, true, true},
        {"a flat tree mirrored across its plane", &flat, rotation_about(2, 0, true), 1.0, false, true},
        {"a half turn as poor as a poor winner", &tree.points, rotation_about(0, 180), 0.1, false, false, 0.1},
    };
    for (const Case& c : cases) {
        morph::Ambiguity a;
        morph::find_ambiguity(*c.points, placement(winner, c.winner_score, "winner"),
                              {placement(c.other, c.score, "other")}, a);
        EXPECT_EQ(a.ambiguous, c.ambiguous) << c.name;
        // The remaining fields are compared only for a reported ambiguity, so the mirrored value
        // of the other rows is not looked at.
        if (!a.ambiguous) continue;
        EXPECT_EQ(a.other, "other") << c.name;
        EXPECT_EQ(a.mirrored, c.mirrored) << c.name;
        EXPECT_DOUBLE_EQ(a.score, c.score) << c.name;
    }
}

TEST(PlacementChoice, AnExactlySymmetricTreeIsReportedAmbiguous)
{
    const Tree tree = symmetric(neuron(120));
    // One of the twins of the identity lays the tree onto itself.
    std::vector<NEWMAT::Matrix> twins;
    morph::NullSink drop;
    morph::RunContext run;
    run.sink = &drop;
    morph::twin_starts(tree.points, rotation_about(2, 0), false, run, twins);
    ASSERT_EQ(twins.size(), 3u);
    const morph::TreePair self{tree.points, tree.parents, tree.points, tree.parents};
    morph::PlacementGauge gauge;
    morph::placement_gauge_build(self, gauge);
    double nearest = 1e300;
    // The tree is paired with itself, so a median near zero means that this twin found the half
    // turn built into the tree.
    for (const NEWMAT::Matrix& t : twins) nearest = std::min(nearest, morph::both_way_median(self, gauge, t));
    EXPECT_LT(nearest, 1e-3); // the axes rounded, over a tree of about a thousand units

    // Moved by a rigid map, registered rigid and affine.
    Tree moving = tree;
    // The right factor acts first: 25 degrees about z, then 70 about x, then the shift in column
    // 4. Only the points change; the parents are those copied from tree.
    NEWMAT::Matrix map = rotation_about(0, 70) * rotation_about(2, 25);
    map(1, 4) = 300;
    map(3, 4) = -120;
    morph::apply_affine(map, tree.points, moving.points);
    const morph::TreePair trees{tree.points, tree.parents, moving.points, moving.parents};
    for (Model model : {Model::rigid, Model::affine}) {
        NEWMAT::Matrix m(4, 4);
        morph::SearchSummary summary;
        ASSERT_TRUE(morph::search_alignment(trees, {}, morph::ModelChoice{model, false}, false, run, m, summary));
        EXPECT_TRUE(summary.ambiguous) << morph::model_name(model) << ": " << summary.winner;
        EXPECT_GE(summary.ambiguity.turn_deg, morph::kAmbiguousTurnDeg) << morph::model_name(model);
    }
}

TEST(PlacementChoice, APairThatOverlaysIsNeverMovedFartherApart)
{
    // The neuron and a jittered copy of it with a tenth of its nodes left
    // out, as read in one frame.
    const Tree fixed = neuron(400);
    Tree moving;
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 2.0);
    std::vector<int> at(fixed.points.size(), -1);
    for (size_t i = 0; i < fixed.points.size(); i++) {
        // Drops nodes 5, 15, 25 and so on, but never a root, so the copy keeps every root of the
        // neuron.
        if (i % 10 == 5 && fixed.parents[i] >= 0) continue;
        at[i] = static_cast<int>(moving.points.size());
        const morph::MatchPoint& p = fixed.points[i];
        moving.points.push_back({p.x + noise(gen), p.y + noise(gen), p.z + noise(gen)});
        // Climbs past dropped nodes as neuron() does, but here the places are filled in the same
        // pass, so a kept parent is found only if it precedes its child.
        int q = fixed.parents[i];
        while (q >= 0 && at[static_cast<size_t>(q)] < 0) q = fixed.parents[static_cast<size_t>(q)];
        moving.parents.push_back(q < 0 ? -1 : at[static_cast<size_t>(q)]);
    }
    const morph::TreePair trees{fixed.points, fixed.parents, moving.points, moving.parents};
    morph::NullSink drop;
    morph::RunContext run;
    run.sink = &drop;
    for (bool local : {false, true}) {
        for (Model model : {Model::rigid, Model::affine}) {
            NEWMAT::Matrix m(4, 4);
            morph::SearchSummary summary;
            ASSERT_TRUE(morph::search_alignment(trees, {}, morph::ModelChoice{model, false}, local, run, m, summary));
            const std::string what = std::string(local ? "local " : "") + morph::model_name(model);
            EXPECT_LE(summary.apart_result, summary.apart_input) << what;
            EXPECT_EQ(summary.local, local) << what;
            double turn = 0;
            bool mirrored = false;
            // Both trees share one frame, so the right answer lies near the identity; the turn
            // away from it measures how far the search strayed.
            ASSERT_TRUE(morph::turn_between(rotation_about(2, 0), m, turn, mirrored));
            EXPECT_LT(turn, 5) << what << ": " << summary.winner;
            EXPECT_FALSE(mirrored) << what;
            // A local search must win from the placement as read, with no global start counted.
            if (local) {
                EXPECT_EQ(summary.winner, "input") << what;
                EXPECT_EQ(summary.global_starts, 0) << what;
            }
        }
    }
}

} // namespace

TEST(PlacementChoice, TheGaugeIsTheSameOnAnyThreadCount)
{
    // A tree large enough for its cable and its samples to be built on
    // threads of their own.
    const morph::NeuronTree nt = morph::read_swc_file(QString(MORPH_TEST_DATA_DIR "/real/entorhinal_ec3_a.swc"));
    const morph::PointSet points = morph::tree_points(nt);
    const std::vector<int> parents = morph::tree_parents(nt);
    // Guards the premise above: on a smaller tree the threads might not come into use and the
    // comparison would prove little.
    ASSERT_GT(points.size(), 10000u);
    morph::PointSet moving;
    morph::apply_affine(rotation_about(1, 30), points, moving);
    const morph::TreePair trees{points, parents, moving, parents};
    morph::PlacementGauge one, two;
    // Built with 1 and then 2 threads and compared without tolerance: the thread count must not
    // change a value or the order of the lists.
    morph::placement_gauge_build(trees, one, 1);
    morph::placement_gauge_build(trees, two, 2);
    EXPECT_EQ(one.fixed_nodes, two.fixed_nodes);
    EXPECT_EQ(one.moving_nodes, two.moving_nodes);
    EXPECT_EQ(one.moving_links, two.moving_links);
    EXPECT_EQ(one.moving_alone, two.moving_alone);
    EXPECT_EQ(one.fixed_cable.node_a, two.fixed_cable.node_a);
    // Undoes the 30 degree turn, so the medians are compared at the placement that lays the trees
    // on each other.
    const NEWMAT::Matrix back = rotation_about(1, -30);
    EXPECT_EQ(morph::both_way_median(trees, one, back), morph::both_way_median(trees, two, back));
}
