// The search under refinement on truth-known pairs made from real neurons:
// partial, scaled and small pairs reach the jitter floor with every model, a
// tiny pair is searched instead of refused, a mirror image is found from the
// principal-axis starts alone, and a seed repeats a run on any thread count.
#include "search/alignment_search.h"

#include "correspondence/affine_transform.h"
#include "morphology/morphfiles.h"
#include "run/tree_points.h"
#include "search/global_starts.h"
#include "search/registration.h"
#include "support/message_sink.h"
#include "verdict/cable_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using morph::Model;
using morph::PointSet;

constexpr double kPi = 3.14159265358979323846;
// Success: the RMS distance to the truth at most this times the jitter floor.
constexpr double kFloorFactor = 1.1;

struct Tree {
    morph::PointSet points;
    std::vector<int> parents;
};

Tree real_tree(const char* name)
{
    const morph::NeuronTree nt = morph::read_swc_file(QString(MORPH_TEST_DATA_DIR "/real/") + name);
    return {morph::tree_points(nt), morph::tree_parents(nt)};
}

// The tree's cable sample, each kept node hung on its nearest kept ancestor.
Tree sampled(const Tree& tree, size_t n)
{
    morph::CableSample sample;
    morph::sample_cable(tree.points, tree.parents, n, sample);
    std::vector<int> at(tree.points.size(), -1);
    for (size_t k = 0; k < sample.nodes.size(); k++) at[sample.nodes[k]] = static_cast<int>(k);
    Tree out;
    for (size_t j : sample.nodes) {
        out.points.push_back(tree.points[j]);
        int p = tree.parents[j];
        while (p >= 0 && at[static_cast<size_t>(p)] < 0) p = tree.parents[static_cast<size_t>(p)];
        out.parents.push_back(p < 0 ? -1 : at[static_cast<size_t>(p)]);
    }
    return out;
}

// Uniform in [0, 1) from the generator's raw output, the same everywhere.
double uniform(std::mt19937& gen)
{
    return static_cast<double>(gen()) / 4294967296.0;
}

double gaussian(std::mt19937& gen)
{
    const double u = 1 - uniform(gen), v = uniform(gen);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
}

// A truth-known pair: the moving tree is the fixed one jittered, moved by
// the map and trimmed from its leaves; truth holds its nodes' true places.
struct Pair {
    Tree fixed, moving;
    morph::PointSet truth;
    double floor = 0;
};

struct PairRecipe {
    size_t nodes;
    double trim;    // share of the nodes cut from the leaves
    double jitter;  // times the mean edge length, per axis
    double scale;   // uniform
    double stretch; // largest per-axis scale besides (1: none)
    bool mirror;
    uint32_t seed;
};

Pair make_pair(const Tree& source, const PairRecipe& recipe)
{
    Pair pair;
    pair.fixed = sampled(source, recipe.nodes);
    std::mt19937 gen(recipe.seed);
    const morph::PointSet& fixed_points = pair.fixed.points;
    double edge = 0;
    int n_edges = 0;
    for (size_t i = 0; i < fixed_points.size(); i++) {
        const int p = pair.fixed.parents[i];
        if (p < 0) continue;
        const morph::MatchPoint& a = fixed_points[i];
        const morph::MatchPoint& b = fixed_points[static_cast<size_t>(p)];
        edge += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
        n_edges++;
    }
    edge /= n_edges;
    // A uniform rotation from a unit quaternion.
    double q[4], norm = 0;
    for (double& v : q) {
        v = gaussian(gen);
        norm += v * v;
    }
    for (double& v : q) v /= std::sqrt(norm);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double rotation[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                   {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                   {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    const double axis[3] = {recipe.scale * recipe.stretch, recipe.scale, recipe.scale / recipe.stretch};
    const double t[3] = {1000 * uniform(gen), -500 * uniform(gen), 200 * uniform(gen)};

    // Trimming: random leaves, one after another.
    std::vector<int> children(fixed_points.size(), 0);
    for (int p : pair.fixed.parents)
        if (p >= 0) children[static_cast<size_t>(p)]++;
    std::vector<char> kept(fixed_points.size(), 1);
    std::vector<size_t> leaves;
    for (size_t i = 0; i < fixed_points.size(); i++)
        if (children[i] == 0 && pair.fixed.parents[i] >= 0) leaves.push_back(i);
    for (size_t k = 0;
         k < static_cast<size_t>(recipe.trim * static_cast<double>(fixed_points.size())) && !leaves.empty(); k++) {
        const size_t pick = gen() % leaves.size();
        const size_t leaf = leaves[pick];
        leaves.erase(leaves.begin() + static_cast<long>(pick));
        kept[leaf] = 0;
        const int p = pair.fixed.parents[leaf];
        if (--children[static_cast<size_t>(p)] == 0 && pair.fixed.parents[static_cast<size_t>(p)] >= 0)
            leaves.push_back(static_cast<size_t>(p));
    }
    std::vector<int> at(fixed_points.size(), -1);
    double sum2 = 0;
    for (size_t i = 0; i < fixed_points.size(); i++) {
        const double e[3] = {recipe.jitter * edge * gaussian(gen), recipe.jitter * edge * gaussian(gen),
                             recipe.jitter * edge * gaussian(gen)};
        if (!kept[i]) continue;
        double v[3] = {fixed_points[i].x + e[0], fixed_points[i].y + e[1], fixed_points[i].z + e[2]};
        if (recipe.mirror) v[0] = -v[0];
        for (int k = 0; k < 3; k++) v[k] *= axis[k];
        double m[3];
        for (int r = 0; r < 3; r++) m[r] = rotation[r][0] * v[0] + rotation[r][1] * v[1] + rotation[r][2] * v[2] + t[r];
        at[i] = static_cast<int>(pair.moving.points.size());
        pair.moving.points.push_back({m[0], m[1], m[2]});
        pair.truth.push_back(fixed_points[i]);
        sum2 += e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    }
    for (size_t i = 0; i < fixed_points.size(); i++)
        if (kept[i]) {
            const int p = pair.fixed.parents[i];
            pair.moving.parents.push_back(p < 0 ? -1 : at[static_cast<size_t>(p)]);
        }
    pair.floor = std::sqrt(sum2 / static_cast<double>(pair.truth.size()));
    return pair;
}

double rms_to_truth(const morph::PointSet& moved, const morph::PointSet& truth)
{
    double s = 0;
    for (size_t i = 0; i < moved.size(); i++) {
        const double dx = moved[i].x - truth[i].x, dy = moved[i].y - truth[i].y, dz = moved[i].z - truth[i].z;
        s += dx * dx + dy * dy + dz * dz;
    }
    return std::sqrt(s / static_cast<double>(moved.size()));
}

bool register_pair(const Pair& pair, Model model, bool mirror, morph::RegistrationResult& result, int threads = 0)
{
    morph::RegistrationOptions options;
    options.refine = true;
    options.model = model;
    options.mirror = mirror;
    options.seed = 1;
    morph::NullSink drop;
    morph::RunContext run;
    run.sink = &drop;
    run.threads = threads;
    return morph::register_trees(pair.fixed.points, pair.fixed.parents, pair.moving.points, pair.moving.parents,
                                 options, run, result);
}

struct FloorCase {
    const char* what;
    const char* source;
    PairRecipe recipe;
    Model model;
    bool mirror;
};

} // namespace

TEST(AlignmentSearch, PartialScaledAndSmallPairsReachTheFloor)
{
    const char* l5 = "neocortex_rat_c010398b.swc";
    const char* ca1 = "pyramidal_rat_ca1_a.swc";
    const FloorCase cases[] = {
        // A free scale could gain by shrinking the partial tree onto a dense part.
        {"similarity truth, 40 % trimmed, similarity",
         l5,
         {150, 0.4, 0.05, 1.3, 1, false, 7},
         Model::similarity,
         false},
        {"similarity truth, 40 % trimmed, affine", l5, {150, 0.4, 0.05, 1.3, 1, false, 7}, Model::affine, false},
        {"affine truth, 40 % trimmed", l5, {300, 0.4, 0.05, 1, 1.1, false, 11}, Model::affine, false},
        {"rigid truth, 40 % trimmed", l5, {300, 0.4, 0.1, 1, 1, false, 12}, Model::rigid, false},
        {"mirror truth, no dropout", l5, {100, 0, 0.05, 1, 1, true, 13}, Model::rigid, true},
        {"9 nodes, rigid", l5, {9, 0, 0.02, 1, 1, false, 1}, Model::rigid, false},
        {"9 nodes, affine, jitter 0.05", l5, {9, 0, 0.05, 1, 1.1, false, 2}, Model::affine, false},
        {"9 nodes, rigid, jitter 0.1", l5, {9, 0, 0.1, 1, 1, false, 4}, Model::rigid, false},
        {"9 nodes, similarity, jitter 0.05", l5, {9, 0, 0.05, 1.3, 1, false, 8}, Model::similarity, false},
        // The assigned pairs stop where no refit changes them; a turn frees them.
        {"affine truth, 100 nodes, 40 % trimmed, jitter 0.2",
         l5,
         {100, 0.4, 0.2, 1, 1.1, false, 3},
         Model::affine,
         false},
        // Jitter of a fifth of the mean edge reaches the spacing of the closest
        // nodes: nearest nodes then lay several moved nodes on one, and
        // placements 1.2 to 6 times the floor used to win.
        {"10 nodes, rigid, jitter 0.2", l5, {10, 0, 0.2, 1, 1, false, 1}, Model::rigid, false},
        {"10 nodes, affine, jitter 0.2", l5, {10, 0, 0.2, 1, 1.1, false, 6}, Model::affine, false},
        {"10 nodes, mirror, jitter 0.2", l5, {10, 0, 0.2, 1, 1, true, 5}, Model::rigid, true},
        {"30 nodes, rigid, jitter 0.2", ca1, {30, 0, 0.2, 1, 1, false, 1}, Model::rigid, false},
        {"30 nodes, mirror, jitter 0.2", ca1, {30, 0, 0.2, 1, 1, true, 3}, Model::rigid, true},
        // Above the ladder's samples the rungs are decided on them and only
        // the winner is refined on every node, the rigid one at its scale.
        {"affine truth, 2,600 nodes, 20 % trimmed", ca1, {2600, 0.2, 0.05, 1, 1.1, false, 21}, Model::affine, false},
        {"similarity truth, 2,600 nodes, 20 % trimmed, similarity",
         ca1,
         {2600, 0.2, 0.05, 1.3, 1, false, 22},
         Model::similarity,
         false},
        {"rigid truth, 2,600 nodes, 20 % trimmed", ca1, {2600, 0.2, 0.05, 1, 1, false, 23}, Model::rigid, false},
    };
    for (const FloorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Tree source = real_tree(c.source);
        const Pair pair = make_pair(source, c.recipe);
        morph::RegistrationResult result;
        ASSERT_TRUE(register_pair(pair, c.model, c.mirror, result));
        EXPECT_TRUE(result.search.ran);
        EXPECT_LE(rms_to_truth(result.moved, pair.truth), kFloorFactor * pair.floor)
            << result.search.winner << ", " << morph::model_name(result.search.rung);
    }
}

namespace
{

// Sets the cancel flag once the search weighs its first hypothesis, as a
// Ctrl-C in the middle of the search would.
class CancelAtFirstHypothesis final : public morph::MessageSink
{
  public:
    explicit CancelAtFirstHypothesis(std::atomic<bool>& cancel) : cancel_(cancel) {}
    void progress(const char* text, size_t n) override
    {
        if (std::string(text, n).find(">>hypothesis ") != std::string::npos) cancel_.store(true);
    }
    void message(const char*, size_t) override {}

  private:
    std::atomic<bool>& cancel_;
};

} // namespace

TEST(AlignmentSearch, ACancelledSearchIsNoResult)
{
    // Cancelled, every later refinement stops at once and the search would
    // return whatever it had: the run must say it was cancelled instead.
    const Tree source = real_tree("neocortex_rat_c010398b.swc");
    for (size_t nodes : {30, 300}) {
        SCOPED_TRACE(std::to_string(nodes) + " nodes");
        const Pair pair = make_pair(source, {nodes, 0.2, 0.05, 1, 1.1, false, 4});
        morph::RegistrationOptions options;
        options.refine = true;
        options.seed = 1;
        std::atomic<bool> cancel{false};
        CancelAtFirstHypothesis sink(cancel);
        morph::RunContext run;
        run.sink = &sink;
        run.cancel = &cancel;
        morph::RegistrationResult result;
        EXPECT_FALSE(morph::register_trees(pair.fixed.points, pair.fixed.parents, pair.moving.points,
                                           pair.moving.parents, options, run, result));
        EXPECT_TRUE(cancel.load());
        EXPECT_EQ(run.failure, morph::Failure::cancelled);
    }
}

TEST(AlignmentSearch, ATinyPairIsSearchedExhaustively)
{
    // 9 of 12 nodes: too few pairs for RANSAC, which used to end the run.
    const Pair pair = make_pair(real_tree("neocortex_rat_c010398b.swc"), {12, 0.3, 0.02, 1, 1, false, 3});
    ASSERT_EQ(pair.moving.points.size(), 9u);
    morph::RegistrationResult result;
    ASSERT_TRUE(register_pair(pair, Model::rigid, false, result));
    EXPECT_LE(rms_to_truth(result.moved, pair.truth), kFloorFactor * pair.floor);
    EXPECT_EQ(result.search.hypotheses, 0);
    EXPECT_EQ(result.search.global_starts, morph::kAxisRotations);
    // The input placement is one of the tries the assigned pairs polish.
    EXPECT_TRUE(result.search.winner.rfind("start ", 0) == 0u || result.search.winner == "input")
        << result.search.winner;
}

TEST(AlignmentSearch, ATinyPairWithAGoodHypothesisSkipsTheStarts)
{
    // Every try of a tiny pair is polished, but a RANSAC hypothesis judged
    // good leaves the global starts nothing to add.
    const Pair pair = make_pair(real_tree("pyramidal_rat_ca1_a.swc"), {30, 0, 0.05, 1, 1, false, 1});
    morph::RegistrationResult result;
    ASSERT_TRUE(register_pair(pair, Model::rigid, false, result));
    ASSERT_GE(result.search.hypotheses, 1);
    EXPECT_EQ(result.search.global_starts, 0);
    EXPECT_TRUE(result.search.assigned);
    EXPECT_EQ(result.search.winner.rfind("ransac ", 0), 0u) << result.search.winner;
    EXPECT_LE(rms_to_truth(result.moved, pair.truth), kFloorFactor * pair.floor);
}

TEST(AlignmentSearch, AMirrorImageIsFoundFromTheStartsAlone)
{
    const Pair pair = make_pair(real_tree("neocortex_rat_c010398b.swc"), {120, 0, 0.05, 1, 1, true, 21});
    const morph::TreePair trees{pair.fixed.points, pair.fixed.parents, pair.moving.points, pair.moving.parents};
    morph::NullSink drop;
    morph::RunContext run;
    run.sink = &drop;
    const auto search = [&](bool mirror, morph::PointSet& moved, morph::SearchSummary& summary) {
        NEWMAT::Matrix m(4, 4);
        ASSERT_TRUE(
            morph::search_alignment(trees, {}, morph::ModelChoice{Model::rigid, mirror}, false, run, m, summary));
        morph::apply_affine(m, pair.moving.points, moved);
    };
    morph::PointSet moved;
    morph::SearchSummary summary;
    search(true, moved, summary);
    // The input placement is a try too: when its refinement, free to mirror,
    // finds the image good, no start is needed.
    if (summary.winner != "input") {
        EXPECT_EQ(summary.global_starts, 2 * morph::kAxisRotations);
        EXPECT_TRUE(summary.mirrored);
    }
    EXPECT_LE(rms_to_truth(moved, pair.truth), kFloorFactor * pair.floor) << summary.winner;
    // Without mirror images no start can reach it.
    search(false, moved, summary);
    EXPECT_EQ(summary.global_starts, morph::kAxisRotations);
    EXPECT_GT(rms_to_truth(moved, pair.truth), 10 * pair.floor);
}

TEST(AlignmentSearch, ASeedRepeatsTheRunOnAnyThreadCount)
{
    const Pair pair = make_pair(real_tree("neocortex_rat_c010398b.swc"), {200, 0.4, 0.1, 1.3, 1, false, 5});
    morph::RegistrationResult one, again, four;
    ASSERT_TRUE(register_pair(pair, Model::similarity, false, one, 1));
    ASSERT_TRUE(register_pair(pair, Model::similarity, false, again, 1));
    ASSERT_TRUE(register_pair(pair, Model::similarity, false, four, 4));
    EXPECT_EQ(std::memcmp(one.matrix, again.matrix, sizeof one.matrix), 0);
    EXPECT_EQ(std::memcmp(one.matrix, four.matrix, sizeof one.matrix), 0);
    EXPECT_EQ(one.search.winner, four.search.winner);
    EXPECT_EQ(one.search.hypotheses, four.search.hypotheses);
    EXPECT_EQ(one.search.global_starts, four.search.global_starts);
}

TEST(GlobalStarts, TheAxisLayingsAreRotationsThenMirrorImages)
{
    morph::PrincipalFrame fixed, moving;
    // Turned frames: each axis of one is an axis of the other.
    const double frame_axes[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    std::memcpy(fixed.axes, frame_axes, sizeof frame_axes);
    for (int i = 0; i < 3; i++) moving.axes[i][i] = 1;
    fixed.centre[0] = 5;
    moving.centre[1] = -2;
    std::vector<NEWMAT::Matrix> starts;
    morph::global_starts(fixed, moving, 2.0, true, starts);
    ASSERT_EQ(starts.size(), 2u * morph::kAxisRotations);
    for (size_t k = 0; k < starts.size(); k++) {
        SCOPED_TRACE(k);
        NEWMAT::Matrix linear = starts[k].SubMatrix(1, 3, 1, 3);
        const double det = linear.Determinant();
        EXPECT_NEAR(det, k < static_cast<size_t>(morph::kAxisRotations) ? 8.0 : -8.0, 1e-12);
        // The moving centre goes to the fixed one.
        for (int r = 1; r <= 3; r++) {
            const double image = starts[k](r, 1) * moving.centre[0] + starts[k](r, 2) * moving.centre[1] +
                                 starts[k](r, 3) * moving.centre[2] + starts[k](r, 4);
            EXPECT_NEAR(image, fixed.centre[r - 1], 1e-12);
        }
    }
    morph::global_starts(fixed, moving, 1.0, false, starts);
    EXPECT_EQ(starts.size(), static_cast<size_t>(morph::kAxisRotations));
}

TEST(PlacementCost, PrefersAWholeCloseTreeToAHalfExactOneEitherWayRound)
{
    // A small tree on a line; the right placement leaves every node a little
    // off, the wrong one lays 12 of 20 exactly on nodes and the rest far off,
    // which a median would prefer.
    morph::PointSet fixed, right, wrong, half;
    for (int i = 0; i < 20; i++) {
        const double x = 10.0 * i;
        fixed.push_back({x, 0, 0});
        right.push_back({x, 1, 0});
        wrong.push_back(i < 12 ? morph::MatchPoint{x, 0, 0} : morph::MatchPoint{x, 30, 0});
        if (i < 10) half.push_back({x, 0, 0});
    }
    const std::vector<int> none;
    NEWMAT::Matrix identity(4, 4);
    identity = 0;
    for (int k = 1; k <= 4; k++) identity(k, k) = 1;
    const auto cost = [&](const morph::PointSet& a, const morph::PointSet& b) {
        morph::KdTree a_tree;
        morph::kdtree_build(a, a_tree);
        return morph::placement_cost(morph::TreePair{a, none, b, none}, a_tree, identity);
    };
    EXPECT_DOUBLE_EQ(cost(fixed, right), 1);
    EXPECT_DOUBLE_EQ(cost(fixed, wrong), 30);
    // Half of one tree placed exactly: nothing to pay, whichever is the partial one.
    EXPECT_EQ(cost(fixed, half), 0);
    EXPECT_EQ(cost(half, fixed), 0);
}

namespace
{

// The cost as its comment defines it, by brute force: each point's nearest
// distance over every point of the other set, the upper quartile (the upper
// of two middle values) of the finite ones, the lower direction, over the
// map's mean scale.
double upper_quartile_by_brute_force(const morph::PointSet& from, const morph::PointSet& to)
{
    std::vector<double> d;
    for (const morph::MatchPoint& p : from) {
        double best = std::numeric_limits<double>::infinity();
        for (const morph::MatchPoint& q : to) {
            const double d2 = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
            if (d2 < best) best = d2;
        }
        if (std::isfinite(best)) d.push_back(std::sqrt(best));
    }
    if (d.empty()) return std::numeric_limits<double>::infinity();
    std::sort(d.begin(), d.end());
    return d[std::min(d.size() - 1, d.size() * 3 / 4)];
}

} // namespace

TEST(PlacementCost, IsTheBruteForceCostOnAnyThreadCount)
{
    // Random clouds on a coarse grid (ties and duplicates), some NaN
    // coordinates, large enough to be split over threads.
    std::mt19937 gen(5);
    const auto cloud = [&](size_t n) {
        morph::PointSet p;
        for (size_t i = 0; i < n; i++) {
            p.push_back(
                {static_cast<double>(gen() % 40), static_cast<double>(gen() % 40), static_cast<double>(gen() % 8)});
            if (gen() % 50 == 0) p.back().y = std::nan("");
            if (gen() % 20 == 0 && i > 0) p.back() = p[i - 1];
        }
        return p;
    };
    const morph::PointSet fixed = cloud(3000), moving = cloud(2500);
    NEWMAT::Matrix m(4, 4);
    m = 0;
    const double s = 1.25, c = std::cos(0.3), n = std::sin(0.3);
    m(1, 1) = s * c;
    m(1, 2) = -s * n;
    m(2, 1) = s * n;
    m(2, 2) = s * c;
    m(3, 3) = s;
    m(1, 4) = 3;
    m(4, 4) = 1;
    morph::PointSet moved;
    morph::apply_affine(m, moving, moved);
    const double expected =
        std::min(upper_quartile_by_brute_force(moved, fixed), upper_quartile_by_brute_force(fixed, moved)) /
        morph::mean_scale(m);
    const std::vector<int> none;
    morph::KdTree tree;
    morph::kdtree_build(fixed, tree);
    for (int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(morph::placement_cost(morph::TreePair{fixed, none, moving, none}, tree, m, threads), expected);
    }
}

TEST(ScoreMatrices, AreEachMatrixsScoreOnAnyThreadCount)
{
    // A real tree and its jittered copy; the matrices repeat one another
    // (ties), turn it far off, and one has a NaN term.
    const Tree fixed = real_tree("neocortex_rat_c010398b.swc");
    std::mt19937 gen(9);
    Tree moving = fixed;
    for (morph::MatchPoint& p : moving.points) p.x += 0.05 * gaussian(gen);
    std::vector<NEWMAT::Matrix> matrices;
    for (int k = 0; k < 7; k++) {
        NEWMAT::Matrix m(4, 4);
        m = 0;
        const double a = k < 2 ? 0 : 0.7 * k, c = std::cos(a), s = std::sin(a);
        m(1, 1) = c;
        m(1, 2) = -s;
        m(2, 1) = s;
        m(2, 2) = c;
        m(3, 3) = k == 5 ? -1 : 1;
        m(1, 4) = k;
        m(4, 4) = 1;
        if (k == 6) m(2, 4) = std::nan("");
        matrices.push_back(m);
    }
    const morph::TreePair trees{fixed.points, fixed.parents, moving.points, moving.parents};
    // The fixed tree's half prepared once: the same scores, bit for bit.
    const morph::PreparedFixed prepared = morph::prepare_fixed(fixed.points, fixed.parents, 2);
    const morph::TreePair prepared_trees{fixed.points, fixed.parents, moving.points, moving.parents, &prepared};
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        std::vector<morph::AlignmentScore> scores, prepared_scores;
        morph::score_matrices(trees, matrices, threads, scores);
        morph::score_matrices(prepared_trees, matrices, threads, prepared_scores);
        ASSERT_EQ(scores.size(), matrices.size());
        ASSERT_EQ(prepared_scores.size(), matrices.size());
        for (size_t k = 0; k < matrices.size(); k++) {
            const morph::AlignmentScore one = morph::score_matrix(trees, matrices[k]);
            for (const morph::AlignmentScore& other :
                 {prepared_scores[k], morph::score_matrix(prepared_trees, matrices[k], threads)}) {
                EXPECT_EQ(std::memcmp(&other.score, &one.score, sizeof one.score), 0) << k;
                EXPECT_EQ(other.good, one.good) << k;
                EXPECT_EQ(other.reason, one.reason) << k;
            }
            EXPECT_EQ(std::memcmp(&scores[k].score, &one.score, sizeof one.score), 0) << k;
            EXPECT_EQ(scores[k].good, one.good) << k;
            EXPECT_EQ(scores[k].reason, one.reason) << k;
        }
    }
}
