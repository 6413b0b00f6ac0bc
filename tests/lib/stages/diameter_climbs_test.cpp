#include "stages/diameter_climbs.h"

#include "tests/oracles/diameter_oracle.h"
#include "tests/tools/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#ifndef TRIALS
#define TRIALS 4000
#endif
namespace
{

using Node = fixtures::TreeNode;
using fixtures::make_tree;

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

QList<long> true_counts(const morph::NeuronTree& nt)
{
    const morph::ParentLinks links = morph::parent_links(nt);
    return QList<long>(links.children.begin(), links.children.end());
}

::testing::AssertionResult matches_oracle(const std::vector<Node>& nodes, bool expect_loop = false)
{
    const morph::NeuronTree nt = make_tree(nodes);
    const QList<long> counts = true_counts(nt);
    bool looped = false;
    const double fast = morph::climb_diameter(morph::parent_links(nt), counts, looped);
    const double slow = oracle::diameter_climbs(nt, counts);
    if (!same_bits(fast, slow))
        return ::testing::AssertionFailure()
               << std::hexfloat << fast << " vs " << slow << std::defaultfloat << " (" << fast << " vs " << slow << ")";
    if (looped && !expect_loop) return ::testing::AssertionFailure() << "a climb looped";
    return ::testing::AssertionSuccess();
}

// Positions: a coarse integer grid (ties, exact sums), a fine irregular one
// (every sum rounded), and far-off scales where rounding swallows edges.
enum class Coords { kGrid, kIrregular, kHuge, kTiny };

float coord(Coords kind, std::mt19937& rng, float base)
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    switch (kind) {
    case Coords::kGrid: return base + float(int(rng() % 3));
    case Coords::kIrregular: return base + u(rng);
    case Coords::kHuge: return 1e30f * (1.0f + base * 1e-7f) + u(rng) * 1e24f;
    case Coords::kTiny: return 1e-30f * (base + u(rng));
    }
    return base;
}

constexpr Coords kCoords[] = {Coords::kGrid, Coords::kIrregular, Coords::kHuge, Coords::kTiny};

// The same nodes listed in another order: numbers and parents stay, so the
// tree is the same but its leaves climb in another order and index 0 moves.
enum class Listing { kAsBuilt, kReversed, kShuffledBelowRoot, kShuffled };
constexpr Listing kListings[] = {Listing::kAsBuilt, Listing::kReversed, Listing::kShuffledBelowRoot,
                                 Listing::kShuffled};

std::vector<Node> relisted(std::vector<Node> nodes, Listing listing, std::mt19937& rng)
{
    switch (listing) {
    case Listing::kAsBuilt: break;
    case Listing::kReversed: std::reverse(nodes.begin(), nodes.end()); break;
    case Listing::kShuffledBelowRoot:
        if (!nodes.empty()) std::shuffle(nodes.begin() + 1, nodes.end(), rng);
        break;
    case Listing::kShuffled: std::shuffle(nodes.begin(), nodes.end(), rng); break;
    }
    return nodes;
}

// A node numbered num hanging on parent, placed near (bx, by).
Node node_at(int num, int parent, Coords kind, std::mt19937& rng, float bx, float by)
{
    return Node{num, parent, coord(kind, rng, bx), coord(kind, rng, by), coord(kind, rng, 0.0f)};
}

// A chain of spine nodes, each with a twig of twig_len nodes; depth first,
// the twig before (twig_first) or after the rest of the chain.
std::vector<Node> comb(int spine, int twig_len, bool twig_first, Coords kind, std::mt19937& rng)
{
    std::vector<Node> chain, twigs;
    for (int k = 0; k < spine; ++k) chain.push_back(node_at(k + 1, k == 0 ? -1 : k, kind, rng, float(k), 0.0f));
    int num = spine;
    std::vector<std::vector<Node>> per(static_cast<size_t>(spine));
    for (int k = 0; k < spine; ++k) {
        int parent = k + 1;
        for (int j = 0; j < twig_len; ++j) {
            per[size_t(k)].push_back(node_at(++num, parent, kind, rng, float(k), float(j + 1)));
            parent = num;
        }
    }
    std::vector<Node> nodes;
    if (twig_first) {
        for (int k = 0; k < spine; ++k) {
            nodes.push_back(chain[size_t(k)]);
            nodes.insert(nodes.end(), per[size_t(k)].begin(), per[size_t(k)].end());
        }
    } else {
        nodes = chain;
        for (int k = spine; k-- > 0;) nodes.insert(nodes.end(), per[size_t(k)].begin(), per[size_t(k)].end());
    }
    return nodes;
}

// A handle with bristles of equal or random lengths at its end.
std::vector<Node> broom(int handle, int bristles, bool equal, Coords kind, std::mt19937& rng)
{
    std::vector<Node> nodes;
    for (int k = 0; k < handle; ++k) nodes.push_back(node_at(k + 1, k == 0 ? -1 : k, kind, rng, float(k), 0.0f));
    int num = handle;
    for (int b = 0; b < bristles; ++b) {
        const int len = equal ? 3 : 1 + int(rng() % 6);
        int parent = handle;
        for (int j = 0; j < len; ++j) {
            const float bx = float(handle + j);
            nodes.push_back(equal ? Node{++num, parent, bx, float(b % 2 ? j + 1 : -(j + 1)), 0.0f}
                                  : node_at(++num, parent, kind, rng, bx, float(b)));
            parent = num;
        }
    }
    return nodes;
}

// A full binary tree; symmetric positions make every comparison a tie.
std::vector<Node> binary_tree(int levels, bool symmetric, Coords kind, std::mt19937& rng)
{
    std::vector<Node> nodes;
    const int count = (1 << levels) - 1;
    for (int i = 1; i <= count; ++i) {
        const int depth = int(std::log2(double(i)));
        nodes.push_back(symmetric ? Node{i, i == 1 ? -1 : i / 2, float(depth), float(i % 2), 0.0f}
                                  : node_at(i, i == 1 ? -1 : i / 2, kind, rng, float(depth), float(i % 7)));
    }
    return nodes;
}

// Random trees with every oddity the parent rule allows: roots anywhere,
// parents later in the list, unknown parent numbers, duplicate numbers,
// self-parents and cycles, coincident points, NaN and infinite coordinates.
std::vector<Node> random_tree(std::mt19937& rng, int n, bool cycles, Coords kind)
{
    std::uniform_int_distribution<int> pick(0, 99);
    std::vector<Node> nodes(size_t(n), Node{0, 0, 0, 0, 0});
    for (int i = 0; i < n; ++i) {
        Node& v = nodes[size_t(i)];
        v.n = (cycles && pick(rng) < 5 && i > 0) ? nodes[rng() % size_t(i)].n : i + 1;
        const int r = pick(rng);
        if (i == 0 || r < 4)
            v.parent = -1;
        else if (r < 7)
            v.parent = 100000 + r; // names no node
        else if (cycles && r < 12)
            v.parent = int(rng() % size_t(n)) + 1; // may be later, itself, or close a cycle
        else
            v.parent = nodes[rng() % size_t(i)].n;
        v.x = coord(kind, rng, 0.0f);
        v.y = coord(kind, rng, 0.0f);
        v.z = coord(kind, rng, 0.0f);
        const int special = pick(rng);
        if (special < 2) v.z = std::numeric_limits<float>::quiet_NaN();
        if (special == 2) v.x = std::numeric_limits<float>::infinity();
    }
    return nodes;
}

} // namespace

TEST(ClimbDiameter, MatchesTheStepByStepClimbsOnRandomTrees)
{
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < TRIALS; ++trial) {
        const int n = 1 + int(rng() % (trial < TRIALS * 3 / 4 ? 30 : 300));
        const Coords kind = kCoords[trial % 4];
        const bool cycles = trial % 3 == 0;
        const Listing listing = kListings[(trial / 4) % 4];
        ASSERT_TRUE(matches_oracle(relisted(random_tree(rng, n, cycles, kind), listing, rng), cycles))
            << "trial " << trial;
    }
}

TEST(ClimbDiameter, MatchesTheStepByStepClimbsOnShapes)
{
    std::mt19937 rng(7);
    struct Shape {
        const char* what;
        std::function<std::vector<Node>(Coords)> make;
    };
    const std::vector<Shape> shapes = {
        {"comb, twigs first", [&](Coords k) { return comb(60, 2, true, k, rng); }},
        {"comb, chain first", [&](Coords k) { return comb(60, 2, false, k, rng); }},
        {"comb of long twigs", [&](Coords k) { return comb(30, 12, true, k, rng); }},
        {"broom, equal bristles", [&](Coords k) { return broom(20, 40, true, k, rng); }},
        {"broom, random bristles", [&](Coords k) { return broom(20, 40, false, k, rng); }},
        {"symmetric binary tree", [&](Coords k) { return binary_tree(7, true, k, rng); }},
        {"binary tree", [&](Coords k) { return binary_tree(7, false, k, rng); }},
    };
    for (const Shape& shape : shapes)
        for (Coords kind : kCoords)
            for (Listing listing : kListings)
                for (int repeat = 0; repeat < 3; ++repeat)
                    ASSERT_TRUE(matches_oracle(relisted(shape.make(kind), listing, rng)))
                        << shape.what << ", coordinates " << int(kind) << ", listing " << int(listing);
}

TEST(ClimbDiameter, MatchesTheStepByStepClimbsOnDeepTrees)
{
    // Long unbranched stretches with side twigs, grown at random: chosen
    // children change often, and runs of chosen links are long.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 24; ++trial) {
        const Coords kind = kCoords[trial % 4];
        std::vector<Node> nodes{node_at(1, -1, kind, rng, 0, 0)};
        const int n = 2000;
        while (int(nodes.size()) < n) {
            const Node at = nodes[rng() % nodes.size()];
            int parent = at.n;
            const int len = 1 + int(rng() % 40);
            for (int k = 0; k < len && int(nodes.size()) < n; ++k) {
                const int num = int(nodes.size()) + 1;
                nodes.push_back(node_at(num, parent, kind, rng, float(num % 50), float(k)));
                parent = num;
            }
        }
        ASSERT_TRUE(matches_oracle(relisted(nodes, kListings[trial % 4], rng))) << trial;
    }
}

TEST(ClimbDiameter, MatchesTheStepByStepClimbsOnDegenerateLengths)
{
    std::mt19937 rng(3);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<Node> nodes;
    };
    std::vector<Case> cases = {
        {"all nodes at one point", comb(20, 2, true, Coords::kGrid, rng)},
        {"an infinite edge below two leaves",
         {{1, -1, 0, 0, 0}, {2, 1, inf, 0, 0}, {3, 2, 1, 0, 0}, {4, 2, 2, 0, 0}, {5, 1, 0, 3, 0}}},
        {"two infinite arms", {{1, -1, 0, 0, 0}, {2, 1, inf, 0, 0}, {3, 1, -inf, 0, 0}, {4, 1, 0, 1, 0}}},
        {"a NaN node in the middle of a chain",
         {{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, nan, 0, 0}, {4, 3, 3, 0, 0}, {5, 4, 4, 0, 0}, {6, 1, 0, 1, 0}}},
        {"a NaN first node", {{1, -1, nan, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 1, 5, 0, 0}}},
        {"the first node a leaf whose parent comes later",
         {{3, 2, 0, 0, 0}, {2, 1, 1, 0, 0}, {1, -1, 3, 0, 0}, {4, 1, 3, 5, 0}}},
        {"the first node a leaf below a cycle", {{3, 2, 0, 0, 0}, {2, 5, 1, 0, 0}, {5, 2, 3, 0, 0}}},
    };
    for (Case& c : cases)
        for (Node& v : c.nodes)
            if (c.nodes.size() > 10) v.x = v.y = v.z = 4.0f; // the first case: every edge has length 0
    // Zero-length chain under unit twigs: every twig ties with the chain below.
    std::vector<Node> flat = comb(40, 1, true, Coords::kGrid, rng);
    for (Node& v : flat) v.x = v.z = 0, v.y = v.n > 40 ? 1.0f : 0.0f;
    cases.push_back({"zero-length chain, unit twigs", flat});
    for (const Case& c : cases)
        for (Listing listing : kListings) {
            const std::vector<Node> nodes = relisted(c.nodes, listing, rng);
            ASSERT_TRUE(matches_oracle(nodes, true)) << c.what << ", listing " << int(listing);
        }
}

TEST(ClimbDiameter, AClimbEndsAtTheFirstNodeOfACycle)
{
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        double diameter;
    };
    const std::vector<Case> cases = {
        // Leaves 4 and 5 end at 2 and 3: no value goes round the cycle.
        {"two nodes, each the other's parent",
         {{1, -1, 0, 0, 0}, {2, 3, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 2, 1, 1, 0}, {5, 3, 2, 3, 0}},
         3.0},
        {"a node that is its own parent", {{1, -1, 0, 0, 0}, {2, 2, 5, 0, 0}, {3, 2, 5, 4, 0}}, 4.0},
        // Trees hanging on a cycle climb as trees do, up to the cycle.
        {"a twig below a cycle",
         {{1, -1, 0, 0, 0}, {2, 3, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 2, 1, 2, 0}, {5, 4, 1, 3, 0}, {6, 4, 2, 2, 0}},
         2.0 + 1.0},
    };
    for (const Case& c : cases) {
        const morph::NeuronTree nt = make_tree(c.nodes);
        bool looped = false;
        EXPECT_EQ(morph::climb_diameter(morph::parent_links(nt), true_counts(nt), looped), c.diameter) << c.what;
        EXPECT_TRUE(looped) << c.what;
        EXPECT_TRUE(matches_oracle(c.nodes, true)) << c.what;
    }
}

TEST(ClimbDiameter, TakesAnyChildCountsStepByStep)
{
    // Counts that are not the tree's make leaves of parents and stops of
    // inner nodes.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 500; ++trial) {
        const morph::NeuronTree nt = make_tree(random_tree(rng, 1 + int(rng() % 40), trial % 2, kCoords[trial % 4]));
        QList<long> counts = true_counts(nt);
        for (long& c : counts) c = long(rng() % 3);
        bool looped = false;
        ASSERT_TRUE(same_bits(morph::climb_diameter(morph::parent_links(nt), counts, looped),
                              oracle::diameter_climbs(nt, counts)))
            << trial;
    }
}

// A file whose duplicate ids hang the first node below later ones (found by
// the fuzzer): the climbs go step by step and give the oracle's estimate.
TEST(ClimbDiameter, FallsBackOnShapesTheReplayDoesNotCover)
{
    const morph::NeuronTree nt =
        morph::read_swc_file(QString(MORPH_TEST_DATA_DIR) + "/swc/first_node_below_duplicate_ids.swc");
    ASSERT_FALSE(nt.nodes.isEmpty());
    const QList<long> counts = true_counts(nt);
    bool looped = false;
    const double fast = morph::climb_diameter(morph::parent_links(nt), counts, looped);
    EXPECT_TRUE(same_bits(fast, oracle::diameter_climbs(nt, counts)));
}
