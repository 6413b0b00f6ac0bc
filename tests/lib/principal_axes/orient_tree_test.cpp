/*
 * Checks that morph::orient_tree moves a tree's centre to zero and turns its widest spread onto x
 * and its next widest onto y, leaving the other node and tree fields unchanged. Trees are written
 * out by hand or drawn by random_tree from a seed, and orient_quietly runs them with stdout
 * captured. Results are compared with the input or with a second run, since rotation keeps
 * distances while the sign of an axis may be free. The last test passes the handedness flag and
 * its own sink, with the default result as its reference.
 */
#include "principal_axes/orient_tree.h"

#include "support/determinant3.h"
#include "support/message_sink.h"
#include "tests/tools/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

struct Node {
    int n;
    float x, y, z;
    int parent;
};

// Radii differ per node so that a swapped node shows.
morph::NeuronTree make_tree(const std::vector<Node>& nodes)
{
    std::vector<fixtures::TreeNode> tree;
    // The parent moves from last place in Node to second place here, and node 4 gets radius 4.5.
    for (const Node& nd : nodes)
        tree.push_back({nd.n, nd.parent, nd.x, nd.y, nd.z, 0.5f + static_cast<float>(nd.n), 3});
    return fixtures::make_tree(tree);
}

// A seed repeats the same tree with one C library; another library's rand may give other trees, so
// the tests rely on properties and not on stored coordinates.
morph::NeuronTree random_tree(int count, unsigned seed)
{
    srand(seed);
    std::vector<Node> nodes;
    for (int i = 1; i <= count; ++i) {
        // Gives steps of 0.1 from -100 to 99.9; a remainder of 1234 becomes 23.4.
        const auto r = [] { return static_cast<float>(rand() % 2000) / 10.0f - 100.0f; };
        // stretched along a slanted direction so the axes are well separated
        const float t = r();
        // With t = 50, x is within 30 of 150, y within 20 of 100 and z within 10 of 0. The parent
        // is drawn from 1 to i - 1, so no cycle can form, and the test for i == 1 also avoids a
        // remainder by zero.
        nodes.push_back({i, 3 * t + r() * 0.3f, 2 * t + r() * 0.2f, r() * 0.1f, i == 1 ? -1 : 1 + rand() % (i - 1)});
    }
    return make_tree(nodes);
}

morph::NeuronTree orient_quietly(const morph::NeuronTree& t, std::string* out = nullptr)
{
    // Text still buffered from before would otherwise land in the capture and break the exact
    // comparison of the output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    morph::NeuronTree r = morph::orient_tree(t);
    fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
}

double dist(const morph::NeuronSWC& a, const morph::NeuronSWC& b)
{
    // Widening before the subtraction keeps float rounding out of the differences.
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(OrientTree, SmallTrees)
{
    // In the first case the mean of y = 0, 1, 2, 3 is 1.5, so the nodes land on x at -1.5 to 1.5.
    // Values are compared exactly, which also pins the direction of the axis.
    struct {
        const char* name;
        std::vector<Node> nodes;
        std::vector<std::vector<float>> want;
        const char* out;
    } cases[] = {
        {"line along y goes onto x",
         {{1, 0, 0, 0, -1}, {2, 0, 1, 0, 1}, {3, 0, 2, 0, 2}, {4, 0, 3, 0, 3}},
         {{-1.5f, 0, 0}, {-0.5f, 0, 0}, {0.5f, 0, 0}, {1.5f, 0, 0}},
         "size=4\nPCA done\n"},
        {"one node sits at the centre", {{7, 10, -20, 30, -1}}, {{0, 0, 0}}, "size=1\nPCA done\n"},
        {"no nodes", {}, {}, "size=0\nPCA done\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::string out;
        const morph::NeuronTree r = orient_quietly(make_tree(tc.nodes), &out);
        EXPECT_EQ(out, tc.out);
        // Stops the test on a wrong size, because the loop below indexes r by the expected count.
        ASSERT_EQ(r.nodes.size(), static_cast<qsizetype>(tc.want.size()));
        for (size_t i = 0; i < tc.want.size(); ++i) {
            EXPECT_EQ(r.nodes[qsizetype(i)].x, tc.want[i][0]);
            EXPECT_EQ(r.nodes[qsizetype(i)].y, tc.want[i][1]);
            EXPECT_EQ(r.nodes[qsizetype(i)].z, tc.want[i][2]);
        }
    }
}

TEST(OrientTree, OnlyCoordinatesChange)
{
    morph::NeuronTree t = random_tree(50, 3);
    t.n = 1;
    t.name = "cell";
    t.comment = "c";
    t.file_path = "/x/cell.swc";
    t.color.r = 9;
    t.nodes[5].extra1 = 4;
    // Taken after every field is set, so it holds the state that both t and r are held against.
    const morph::NeuronTree before = t;
    const morph::NeuronTree r = orient_quietly(t);
    EXPECT_EQ(t.nodes[0].x, before.nodes[0].x); // the caller's tree is untouched
    EXPECT_EQ(r.n, 1);
    EXPECT_EQ(r.name, "cell");
    EXPECT_EQ(r.comment, "c");
    EXPECT_EQ(r.file_path, "/x/cell.swc");
    EXPECT_EQ(r.color.r, 9);
    EXPECT_EQ(r.node_index, before.node_index);
    ASSERT_EQ(r.nodes.size(), before.nodes.size());
    for (qsizetype i = 0; i < r.nodes.size(); ++i) {
        EXPECT_EQ(r.nodes[i].n, before.nodes[i].n);
        EXPECT_EQ(r.nodes[i].type, before.nodes[i].type);
        EXPECT_EQ(r.nodes[i].radius, before.nodes[i].radius);
        EXPECT_EQ(r.nodes[i].parent, before.nodes[i].parent);
        EXPECT_EQ(r.nodes[i].extra1, before.nodes[i].extra1);
    }
}

TEST(OrientTree, RotationKeepsDistancesAndCentresOnZero)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const morph::NeuronTree t = random_tree(300, seed);
        const morph::NeuronTree r = orient_quietly(t);
        double sx = 0, sy = 0, sz = 0;
        for (const morph::NeuronSWC& s : r.nodes) {
            sx += s.x;
            sy += s.y;
            sz += s.z;
        }
        const double n = static_cast<double>(r.nodes.size());
        EXPECT_NEAR(sx / n, 0, 1e-4);
        EXPECT_NEAR(sy / n, 0, 1e-4);
        EXPECT_NEAR(sz / n, 0, 1e-4);
        // A sample of pairs, every seventh node against every fifth one before it, keeps the
        // quadratic check small.
        for (qsizetype i = 1; i < t.nodes.size(); i += 7)
            for (qsizetype j = 0; j < i; j += 5)
                EXPECT_NEAR(dist(r.nodes[i], r.nodes[j]), dist(t.nodes[i], t.nodes[j]), 1e-3);
        // the largest spread is along x, then y
        double vx = 0, vy = 0, vz = 0;
        for (const morph::NeuronSWC& s : r.nodes) {
            // The mean was just found to be near zero, so plain sums of squares rank the axes as
            // variances would.
            vx += double(s.x) * s.x;
            vy += double(s.y) * s.y;
            vz += double(s.z) * s.z;
        }
        EXPECT_GT(vx, vy);
        EXPECT_GT(vy, vz);
    }
}

// A principal axis has no direction of its own, so a second run may flip any of the three; each is
// compared up to one sign for the whole tree.
TEST(OrientTree, AligningTwiceChangesOnlyRoundingAndAxisSigns)
{
    const morph::NeuronTree once = orient_quietly(random_tree(200, 11));
    const morph::NeuronTree twice = orient_quietly(once);
    for (int axis = 0; axis < 3; ++axis) {
        const auto coord = [axis](const morph::NeuronSWC& s) { return axis == 0 ? s.x : axis == 1 ? s.y : s.z; };
        // the sign of this axis, from the point farthest along it
        qsizetype far = 0;
        // The farthest point is used because rounding could change the sign of a coordinate near
        // zero.
        for (qsizetype i = 0; i < once.nodes.size(); ++i)
            if (std::fabs(coord(once.nodes[i])) > std::fabs(coord(once.nodes[far]))) far = i;
        // If that point is at 310 once and at -310 twice, sign is -1 and every node must be
        // negated on this axis.
        const float sign = (coord(once.nodes[far]) > 0) == (coord(twice.nodes[far]) > 0) ? 1.0f : -1.0f;
        for (qsizetype i = 0; i < once.nodes.size(); ++i)
            EXPECT_NEAR(coord(twice.nodes[i]), sign * coord(once.nodes[i]), 1e-3) << "axis " << axis;
    }
}

} // namespace

namespace
{

// The signed volume of the tetrahedron of four nodes: its sign is the
// handedness that a rotation keeps and a mirror flips.
double signed_volume(const QList<morph::NeuronSWC>& l, int a, int b, int c, int d)
{
    // The rows are the edges from node a. Their determinant is six times the volume, so a corner
    // with unit edges along x, y and z gives 1.
    const double u[3][3] = {{double(l[b].x) - l[a].x, double(l[b].y) - l[a].y, double(l[b].z) - l[a].z},
                            {double(l[c].x) - l[a].x, double(l[c].y) - l[a].y, double(l[c].z) - l[a].z},
                            {double(l[d].x) - l[a].x, double(l[d].y) - l[a].y, double(l[d].z) - l[a].z}};
    return morph::determinant3(u);
}

} // namespace

// With keep_handedness a reflecting frame has its third axis negated (x and y
// bit for bit the same, z exactly negated) and the handedness of the input
// survives; a frame that does not reflect gives the default result.
TEST(OrientTree, KeepHandednessNegatesTheThirdAxisOfAMirroringFrame)
{
    int mirrored = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const morph::NeuronTree t = random_tree(200, seed);
        const morph::NeuronTree plain = orient_quietly(t);
        morph::QuietSink quiet(morph::stdio_sink());
        morph::RunContext run;
        // The context holds only a pointer, so quiet must outlive the call.
        run.sink = &quiet;
        const morph::NeuronTree kept = morph::orient_tree(t, true, run);
        ASSERT_EQ(kept.nodes.size(), plain.nodes.size());
        // One differing z settles it for the tree. A single node could not decide, since a z of 0
        // equals its own negation.
        bool negated = false;
        for (qsizetype i = 0; i < kept.nodes.size(); ++i) {
            const morph::NeuronSWC &a = plain.nodes[i], &b = kept.nodes[i];
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
            if (a.z != b.z) negated = true;
        }
        // A second pass is needed because the choice is known only after all nodes are seen; it
        // fails a tree that is negated only in part.
        for (qsizetype i = 0; i < kept.nodes.size(); ++i) {
            const float z = plain.nodes[i].z;
            EXPECT_EQ(kept.nodes[i].z, negated ? -z : z) << seed;
        }
        mirrored += negated ? 1 : 0;
        for (int q = 0; q + 3 < 60; q += 4) {
            const double before = signed_volume(t.nodes, q, q + 1, q + 2, q + 3);
            // Nearly flat groups are skipped, as rounding alone could flip their sign.
            if (std::fabs(before) < 1.0) continue;
            EXPECT_EQ(before > 0, signed_volume(kept.nodes, q, q + 1, q + 2, q + 3) > 0) << seed;
            // When negated is true the default result must have the opposite sign to the input,
            // otherwise the same sign.
            EXPECT_EQ((before > 0) == negated, signed_volume(plain.nodes, q, q + 1, q + 2, q + 3) < 0) << seed;
        }
    }
    // Both kinds of frame occur among these trees.
    EXPECT_GT(mirrored, 0);
    // This is the number of seeds in the loop above and must change with it.
    EXPECT_LT(mirrored, 12);
}
