/*
 * Tests the pruning stage from three sides: its diameter estimate, the pruning that rests on that
 * estimate, and the writer for node lists. Trees come from small hand-written tables or from
 * seeded generators, so a failing trial can be repeated. Estimates are compared bit for bit with a
 * slow step-by-step oracle that gets the same tree and the same child counts. The pruning tests
 * capture both output streams around the call, then check the printed diameter, the messages and
 * the numbers of the nodes that remain.
 */
#include "stages/prune_branch.h"

#include "tests/oracles/diameter_oracle.h"
#include "tests/tools/fixtures.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using Node = fixtures::TreeNode;
using fixtures::make_tree;

// Counts children per list position, the form calculate_diameter() takes. When a number occurs
// twice, the child is credited to the position node_index holds for it. The index must be in step
// with the list: an entry past the end would make c[...] go out of range.
QList<long> child_counts(const morph::NeuronTree& nt)
{
    QList<long> c;
    for (int i = 0; i < nt.nodes.size(); ++i) c.append(0);
    // A negative parent marks a root and counts nowhere. value() gives 0 for a number the index
    // lacks, so an unknown parent adds a child to the first node: if node 2 of two nodes names
    // 999, the counts are 1 and 0.
    for (const morph::NeuronSWC& s : nt.nodes)
        if (s.parent >= 0) ++c[nt.node_index.value(s.parent)];
    return c;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What one run of the stage leaves behind; ok stays false unless prune_branch() reports success.
struct PruneRun {
    morph::NeuronTree result;
    bool ok = false;
    std::string out, err;
};

// The flush before the capture sends out text still buffered from earlier, which would otherwise
// turn up in r.out and break the exact comparisons. The second flush moves what the stage printed
// into the capture before it is read.
PruneRun run_prune(const morph::NeuronTree& nt)
{
    PruneRun r;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.ok = morph::prune_branch(nt, r.result);
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Keeps list order and repeated numbers, so comparing the result also checks that pruning does not
// reorder nodes.
std::vector<int> kept_numbers(const morph::NeuronTree& t)
{
    std::vector<int> v;
    for (const morph::NeuronSWC& s : t.nodes) v.push_back(s.n);
    return v;
}

// Random trees with every oddity the parent rule allows: roots anywhere,
// parents later in the list, unknown parent numbers, duplicate numbers,
// self-parents and cycles, coincident points, equal edge lengths and NaN.
// Duplicate numbers re-point earlier links, so they come with the cycles.
morph::NeuronTree random_tree(std::mt19937& rng, int n, bool allow_cycles)
{
    std::uniform_int_distribution<int> pick(0, 99);
    std::vector<Node> nodes(n);
    for (int i = 0; i < n; ++i) {
        Node& v = nodes[i];
        // The i > 0 test comes before the modulo, so the first node never divides by zero. Without
        // allow_cycles the numbers are 1 to n, each used once, which the parent check on acyclic
        // trees relies on.
        v.n = (allow_cycles && pick(rng) < 5 && i > 0) ? nodes[rng() % i].n : i + 1;
        const int r = pick(rng);
        // The first node is always a root, which also keeps rng() % i below from dividing by zero.
        // For later nodes r picks the kind of parent out of 100: 0 to 3 a root, 4 to 6 an unknown
        // number such as 100005, 7 to 11 any number from 1 to n if cycles are allowed, and the
        // rest the number of an earlier node.
        if (i == 0 || r < 4)
            v.parent = -1;
        else if (r < 7)
            v.parent = 100000 + r; // names no node
        else if (allow_cycles && r < 12)
            v.parent = int(rng() % n) + 1; // may be later, itself, or close a cycle
        else
            v.parent = nodes[rng() % i].n;
        // With 3 the x and y values are 0, 1 or 2, so points often coincide; with 50 they spread
        // over 0 to 49.
        const int grid = pick(rng) < 50 ? 3 : 50; // a coarse grid gives ties
        v.x = float(int(rng() % grid));
        v.y = float(int(rng() % grid));
        v.z = pick(rng) < 2 ? std::numeric_limits<float>::quiet_NaN() : float(int(rng() % 2));
    }
    return make_tree(nodes);
}

} // namespace

TEST(CalculateDiameter, MatchesTheStepByStepClimbOnRandomTrees)
{
    std::mt19937 rng(20240611);
    int cyclic_cases = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        // The first 5000 trees have 1 to 40 nodes, where a mismatch is easy to trace; the last
        // 1000 have up to 400.
        const int n = 1 + int(rng() % (trial < 5000 ? 40 : 400));
        const bool cycles = trial % 3 == 0;
        const morph::NeuronTree nt = random_tree(rng, n, cycles);
        QList<long> counts = child_counts(nt);
        if (trial % 7 == 0) // any count list, not only the true one
            for (long& c : counts) c = long(rng() % 3);
        std::fflush(stderr);
        // The capture covers the fast call alone, so that nothing the oracle may write is mistaken
        // for a warning of the stage.
        testing::internal::CaptureStderr();
        const double fast = morph::calculate_diameter(nt, counts);
        const std::string err = testing::internal::GetCapturedStderr();
        const double slow = oracle::diameter_climbs(nt, counts);
        ASSERT_TRUE(same_bits(fast, slow)) << "trial " << trial << ": " << fast << " vs " << slow;
        if (!err.empty()) {
            ++cyclic_cases;
            // rfind() with position 0 can match at the start only, so this tests the prefix.
            EXPECT_EQ(err.rfind("WARNING: ", 0), 0u) << err;
            // The first line break must be the last character, which rules out a second line.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        }
    }
    // Without this check the two warning checks above could go unused for the whole run and the
    // test would still pass.
    EXPECT_GT(cyclic_cases, 0);
}

TEST(CalculateDiameter, MatchesTheStepByStepClimbOnDeepTrees)
{
    // Long unbranched stretches with short side twigs, leaves in many orders:
    // the shape where skipping repeated climbs matters.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<Node> nodes;
        nodes.push_back({1, -1, 0, 0, 0});
        const int n = 3000;
        while (int(nodes.size()) < n) {
            // Each round grows a run of 1 to 60 nodes from a random existing node. Its number and
            // position are copied first, because push_back() may move the vector's storage.
            const int at = int(rng() % nodes.size());
            const int len = 1 + int(rng() % 60);
            int parent = nodes[at].n;
            float x = nodes[at].x, y = nodes[at].y;
            for (int k = 0; k < len && int(nodes.size()) < n; ++k) {
                x += float(int(rng() % 3));
                y += float(int(rng() % 3)) - 1.0f;
                const int num = int(nodes.size()) + 1;
                nodes.push_back({num, parent, x, y, 0});
                parent = num;
            }
        }
        // Shuffles odd trials only and leaves the root at index 0; the others keep parents before
        // children.
        if (trial % 2) std::shuffle(nodes.begin() + 1, nodes.end(), rng);
        const morph::NeuronTree nt = make_tree(nodes);
        const QList<long> counts = child_counts(nt);
        ASSERT_TRUE(same_bits(morph::calculate_diameter(nt, counts), oracle::diameter_climbs(nt, counts))) << trial;
    }
}

TEST(CalculateDiameter, DependsOnTheOrderOfTheLeaves)
{
    // Node 2 lies 2 from the root, with arms of length 5 and 20 below it. From leaf 3 to leaf 4 it
    // is 5 + 20 = 25, from the root to leaf 4 it is 2 + 20 = 22. Which one the estimate finds
    // depends on which leaf is listed first, and that result is pinned here.
    const Node r{1, -1, 0, 0, 0}, a{2, 1, 2, 0, 0}, b{3, 2, 2, 5, 0}, c{4, 2, 2, -20, 0};
    const morph::NeuronTree b_first = make_tree({r, a, b, c});
    const morph::NeuronTree c_first = make_tree({r, a, c, b});
    EXPECT_EQ(morph::calculate_diameter(b_first, child_counts(b_first)), 22.0);
    EXPECT_EQ(morph::calculate_diameter(c_first, child_counts(c_first)), 25.0);
    // The shorter arm, 5, is well above 5 % of either estimate (1.1 and 1.25), so nothing is
    // pruned.
    for (const morph::NeuronTree& t : {b_first, c_first}) {
        const PruneRun run = run_prune(t);
        EXPECT_EQ(run.result.nodes.size(), 4);
    }
    EXPECT_EQ(run_prune(b_first).out, "diameter=22.000\n");
    EXPECT_EQ(run_prune(c_first).out, "diameter=25.000\n");
}

TEST(CalculateDiameter, RefusesTooFewChildCounts)
{
    const morph::NeuronTree nt = make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}});
    testing::internal::CaptureStderr();
    // One count for two nodes: the call must refuse with -1 rather than read past the end of the
    // list.
    EXPECT_EQ(morph::calculate_diameter(nt, QList<long>{0}), -1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ERROR: ", 0), 0u);
}

TEST(PruneBranch, Cases)
{
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        const char* printed;
        std::vector<int> kept;
    };
    // A twig goes when its length is strictly below 5 % of the diameter. For a diameter of 20 the
    // limit is 1, so a twig of 1 stays and one of 0.999 goes. The twig 5-4 is 2 long against a
    // limit of 10. With the second root, the way from 3 over 2 to the first node is 1 + 10 = 11
    // against a limit of 15, so both nodes go.
    const std::vector<Case> cases = {
        {"empty tree", {}, "diameter=-1.000\n", {}},
        {"single node", {{1, -1, 5, 5, 5}}, "diameter=0.000\n", {1}},
        {"chain below the first node: one branch as long as the diameter",
         {{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 3, 3, 0, 0}},
         "diameter=3.000\n",
         {1, 2, 3, 4}},
        {"length exactly 5 % of the diameter stays",
         {{1, -1, 0, 0, 0}, {2, 1, 10, 0, 0}, {3, 1, -10, 0, 0}, {4, 1, 0, 1, 0}},
         "diameter=20.000\n",
         {1, 2, 3, 4}},
        {"just below 5 % goes",
         {{1, -1, 0, 0, 0}, {2, 1, 10, 0, 0}, {3, 1, -10, 0, 0}, {4, 1, 0, 0.999f, 0}},
         "diameter=20.000\n",
         {1, 2, 3}},
        {"a short twig goes with its single-child nodes, its branch point stays",
         {{1, -1, 0, 0, 0},
          {2, 1, 50, 0, 0},
          {3, 2, 100, 0, 0},
          {4, 2, 50, 1, 0},
          {5, 4, 50, 2, 0},
          {6, 1, -100, 0, 0}},
         "diameter=200.000\n",
         {1, 2, 3, 6}},
        {"an unknown parent number is list index 0", {{1, -1, 0, 0, 0}, {2, 999, 3, 4, 0}}, "diameter=5.000\n", {1, 2}},
        {"a second root climbs on to index 0 and belongs to the twig that reaches it",
         {{1, -1, 0, 0, 0}, {2, -1, 0, 10, 0}, {3, 2, 0, 11, 0}, {4, 1, 0, -300, 0}},
         "diameter=300.000\n",
         {1, 4}},
        // Root 1 alone and root 2 with its leaf are twigs; the diameter comes
        // from the leaf 6 on the cycle of 4 and 5.
        {"when the twigs hold every root, the first root stays",
         {{1, -1, 0, 0, 0},
          {2, -1, 0, 10, 0},
          {3, 2, 0, 11, 0},
          {4, 5, 0, 0, 500},
          {5, 4, 0, 0, 501},
          {6, 4, 0, 0, 1500}},
         "diameter=1000.000\n",
         {1, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        const PruneRun run = run_prune(make_tree(c.nodes));
        EXPECT_TRUE(run.ok) << c.what;
        EXPECT_EQ(run.out, c.printed) << c.what;
        EXPECT_EQ(kept_numbers(run.result), c.kept) << c.what;
        // Looks for errors only, since a tree with a cycle, like the last one, may bring a
        // warning.
        EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << c.what;
    }
}

TEST(PruneBranch, KeepsRecordsWholeAndRebuildsTheIndex)
{
    // Number 7 twice: the index of the result points at the later kept one.
    morph::NeuronTree nt = make_tree({{1, -1, 0, 0, 0}, {7, 1, 100, 0, 0}, {7, 1, -100, 0, 0}, {9, 1, 0, 0.5f, 0}});
    // These values sit on the first of the two nodes numbered 7, and must come through pruning
    // unchanged.
    nt.nodes[1].radius = 2.25f;
    nt.nodes[1].extra2 = 4.5f;
    nt.nodes[1].spare = 11;
    morph::NeuronTree result;
    // The result starts out used: its name has to survive the call, while the old index entry has
    // to disappear.
    result.name = "kept";
    result.node_index.insert(42, 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(morph::prune_branch(nt, result));
    testing::internal::GetCapturedStdout();
    // The diameter is 200 and the limit 10, so node 9 with its length of 0.5 is the one that goes.
    ASSERT_EQ(kept_numbers(result), (std::vector<int>{1, 7, 7}));
    // Three nodes but two different numbers, hence two entries.
    EXPECT_EQ(result.node_index.size(), 2);
    EXPECT_EQ(result.node_index.value(7), 2);
    EXPECT_FALSE(result.node_index.contains(42));
    EXPECT_EQ(result.nodes[1].radius, 2.25f);
    EXPECT_EQ(result.nodes[1].extra2, 4.5f);
    EXPECT_EQ(result.nodes[1].spare, 11);
    EXPECT_EQ(result.name, "kept");
}

TEST(PruneBranch, AnIndexOutOfStepIsTakenAsAMissingParent)
{
    // Number 3's parent 2 is indexed past the end of the list: the same run as
    // with a parent number that no node has.
    const std::vector<Node> nodes = {{1, -1, 0, 0, 0}, {2, 1, 30, 0, 0}, {3, 2, 30, 4, 0}, {4, 1, -40, 0, 0}};
    morph::NeuronTree out_of_step = make_tree(nodes);
    // Do not pass this tree to child_counts(): it would use 99 as a position in a list of four.
    out_of_step.node_index[2] = 99;
    std::vector<Node> missing = nodes;
    missing[2].parent = 77;
    const PruneRun a = run_prune(out_of_step);
    const PruneRun b = run_prune(make_tree(missing));
    // Equal messages matter as much as equal nodes: the bad entry must not be reported differently
    // from a missing parent.
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(kept_numbers(a.result), kept_numbers(b.result));
}

TEST(PruneBranch, ACycleOfParentsEndsWithOneWarning)
{
    // 2 and 3 are each other's parent; the leaf 4 hangs on 2.
    const morph::NeuronTree nt =
        make_tree({{1, -1, 0, 0, 0}, {2, 3, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 2, 1, 1, 0}, {5, 1, -50, 0, 0}});
    // The call returning at all is part of the test, since a climb from leaf 4 that followed
    // parents without a stop would circle between 2 and 3 forever.
    const PruneRun run = run_prune(nt);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.err.rfind("WARNING: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(
        same_bits(morph::calculate_diameter(nt, child_counts(nt)), oracle::diameter_climbs(nt, child_counts(nt))));
}

TEST(PruneBranch, NoKeptNodeLosesItsParentOnRandomAcyclicTrees)
{
    std::mt19937 rng(99);
    for (int trial = 0; trial < 500; ++trial) {
        const morph::NeuronTree nt = random_tree(rng, 1 + int(rng() % 80), false);
        morph::NeuronTree result;
        // Captured just to keep 500 diameter lines out of the test log.
        testing::internal::CaptureStdout();
        morph::prune_branch(nt, result);
        testing::internal::GetCapturedStdout();
        // Numbers are unique here, so a kept number identifies a kept node.
        QSet<int> kept;
        for (const morph::NeuronSWC& s : result.nodes) kept.insert(s.n);
        // Roots and nodes whose parent number was unknown from the start are skipped: they have no
        // parent node to lose.
        for (const morph::NeuronSWC& s : result.nodes)
            if (s.parent >= 0 && nt.node_index.contains(s.parent)) {
                EXPECT_TRUE(kept.contains(s.parent)) << trial << ": parent of " << s.n;
            }
    }
}

TEST(ExportListNeuron, WritesTheHeaderAndTwoDecimals)
{
    testkit::TempDir dir;
    const std::string empty = dir.file("empty.swc");
    // An empty list is no error; the file then holds the header alone.
    EXPECT_TRUE(morph::write_nodes_swc({}, empty.c_str()));
    EXPECT_EQ(testkit::read_file(empty), "##n,type,x,y,z,radius,parent\n");

    morph::NeuronTree nt = make_tree({{1, -1, 1.005f, -2.5f, 1e6f}, {-3, 1, 0, 0, 0}});
    nt.nodes[0].type = 1;
    nt.nodes[1].radius = std::numeric_limits<float>::quiet_NaN();
    const std::string path = dir.file("two.swc");
    // The file exists with other text, so the check below fails if the writer appends instead of
    // replacing.
    testkit::write_file(path, "old content that must go\n");
    EXPECT_TRUE(morph::write_nodes_swc(nt.nodes, path.c_str()));
    char line[200];
    // The float nearest to 1.005 is not exactly 1.005, so the expected digits are formatted from
    // the same value instead of being typed in. The 0.50 and the type 3 in the other row are
    // values the table leaves unset.
    std::snprintf(line, sizeof line, "1 1 %.2f -2.50 1000000.00 0.50 -1\n", double(1.005f));
    EXPECT_EQ(testkit::read_file(path),
              std::string("##n,type,x,y,z,radius,parent\n") + line + "-3 3 0.00 0.00 0.00 nan 1\n");

    // A tree in metres: two decimals would write it as one point.
    const morph::NeuronTree metres = make_tree({{1, -1, 1.5e-6f, 0, 0}, {2, 1, 2.5e-6f, 0, 0}});
    // At 1.5e-06 the coordinates would all read 0.00, so the writer is expected to switch to nine
    // significant digits, enough to get a float back exactly. The switch applies to the whole row:
    // the radius becomes 0.5 instead of 0.50.
    EXPECT_TRUE(morph::write_nodes_swc(metres.nodes, path.c_str()));
    EXPECT_EQ(testkit::read_file(path),
              "##n,type,x,y,z,radius,parent\n1 3 1.50000005e-06 0 0 0.5 -1\n2 3 2.49999994e-06 0 0 0.5 1\n");
}

TEST(ExportListNeuron, ReportsAFileThatCannotBeOpenedOrWritten)
{
    morph::NeuronTree big;
    // Makes far more text than a usual output buffer holds, so that a write fails while lines are
    // still being produced.
    for (int i = 0; i < 20000; ++i) {
        morph::NeuronSWC s;
        s.n = i + 1;
        s.parent = i;
        big.nodes.append(s);
    }
    struct Case {
        const char* path;
        QList<morph::NeuronSWC> list;
        std::string message;
    };
    // On Linux /dev/full can be opened but refuses written data for lack of space. With the empty
    // list the short header may wait in a buffer until the file is closed, so that failure has to
    // be noticed at the end too.
    const std::vector<Case> cases = {
        {"/nonexistent-dir/out.swc", {}, "ERROR: /nonexistent-dir/out.swc: failed to open file to write!\n"},
        {"/dev/full", {}, "ERROR: /dev/full: failed to write file!\n"},
        {"/dev/full", big.nodes, "ERROR: /dev/full: failed to write file!\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(morph::write_nodes_swc(c.list, c.path)) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}
