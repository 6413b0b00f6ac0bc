/*
 * Tests resampling, which replaces the nodes between leaves and branch points by points spaced one
 * step apart along the path. A plain version with linked points serves as the oracle, and random
 * trees must give the same nodes, index and printed text in both. Tables with hand-computed
 * results then pin the rules for roots, exact hits, self-parents and cycles. The last tests call
 * the path routine directly, feed it infinite and NaN coordinates, and check the upper bound on
 * the number of output nodes.
 */
#include "stages/resampler.h"

#include "tests/tools/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct Node {
    int n;
    float x, y, z;
    float radius;
    int parent;
};

// The tables here list radius and parent after the coordinates; an input type
// of 7 shows that the output carries the type the resampler sets.
morph::NeuronTree make_tree(const std::vector<Node>& nodes)
{
    // Rearranges the fields, since the fixture's rows put the parent right after the number.
    std::vector<fixtures::TreeNode> tree;
    for (const Node& nd : nodes) tree.push_back({nd.n, nd.parent, nd.x, nd.y, nd.z, nd.radius, 7});
    return fixtures::make_tree(tree);
}

// Runs the resampler with stdout captured, flushing on both sides so that the text holds what this
// call printed and nothing older. Without an out pointer the text is dropped.
morph::NeuronTree resample_quietly(const morph::NeuronTree& t, double step, std::string* out = nullptr)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    morph::NeuronTree r = morph::resample(t, step);
    fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
}

// ---- The straightforward version: the algorithm with linked Point objects, kept as the oracle.

struct OPoint {
    // Kept in double while resampling; values are narrowed to float when the output nodes are
    // written.
    double x, y, z, radius;
    // Null for a root. The pointer does not own its target: all points belong to the owner vector
    // and live until the oracle returns.
    OPoint* parent = nullptr;
    // Counted from the input links, before any resampling. A value of 1 marks an inner point of a
    // segment, any other value a point that is kept.
    int childCount = 0;
};

// Two infinite coordinates of the same sign subtract to NaN, and so does the distance; the walk
// below copes with that.
double odist(const OPoint* a, const OPoint* b)
{
    const double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Walks from the first point of a path towards the parents and sets a sample after each s of
// length, then replaces the path by its start and the samples. The path must not be empty. For
// points at 0, 2 and 5, an end parent at 6 and s = 2, the samples land at 2 and 4, and the one due
// at 6 is left out.
void oracle_resample_path(std::vector<OPoint*>& path, double s, std::vector<std::unique_ptr<OPoint>>& owner)
{
    OPoint* start = path[0];
    // Must be read before the walk: in a path of one point, the first sample overwrites this very
    // parent link.
    OPoint* end_parent = path.back()->parent;
    std::vector<OPoint*> resampled{start};
    double dist = 0.0;
    // Counts the original points left behind. Inserting a sample does not advance it, so the loop
    // ends when cur has reached the end parent.
    size_t i = 0;
    OPoint* cur = start;
    while (i < path.size()) {
        // The path ran into a root. The length left since the last sample is dropped, and with it
        // the root itself unless it starts the path.
        if (!cur->parent) break;
        const double e = odist(cur, cur->parent);
        dist = dist + e;
        // The start counts as the first entry, so the size is also the number of the next sample:
        // with one entry it is due at s. The strict comparison puts off a sample that falls
        // exactly on a point to the next edge, and drops it at the end of the path. Once dist is
        // NaN the comparison is false and the walk just moves on to the end.
        if (static_cast<double>(resampled.size()) * s < dist) {
            // Takes the whole edge off again; the part up to the new point is added below.
            // Rounding can make this differ slightly from the value before the addition, and
            // results are compared bit for bit, so the steps must not be simplified.
            dist = dist - e;
            // In the example above, the sample due at 4 is found with dist back at 2 on an edge of
            // length 3, so t = (4 - 2) / 3 = 2/3.
            const double t = (static_cast<double>(resampled.size()) * s - dist) / e;
            owner.push_back(std::make_unique<OPoint>());
            OPoint* q = owner.back().get();
            OPoint* p = cur->parent;
            q->parent = p;
            q->x = cur->x + t * (p->x - cur->x);
            q->y = cur->y + t * (p->y - cur->y);
            q->z = cur->z + t * (p->z - cur->z);
            q->radius = (1 - t) * cur->radius + t * p->radius;
            // Relinks the previous sample, or the start, to the new point. The walk goes on from
            // q, whose own parent still leads along the original path.
            resampled.back()->parent = q;
            resampled.push_back(q);
            dist = dist + odist(cur, q);
            cur = q;
        } else {
            cur = cur->parent;
            i = i + 1;
        }
    }
    // Joins the last sample to the point after the segment, or makes it a root if there is none.
    // The replaced inner points stay in owner, but no path lists them.
    resampled.back()->parent = end_parent;
    path = resampled;
}

// Builds the points, links them, cuts the tree into segments, resamples each one and numbers what
// is left. The order matters: child counts must be complete before cutting, and all segments
// resampled before numbering.
morph::NeuronTree oracle_resample(const morph::NeuronTree& input, double step)
{
    std::vector<std::unique_ptr<OPoint>> owner;
    std::vector<OPoint*> pts;
    for (const morph::NeuronSWC& s : input.nodes) {
        owner.push_back(std::make_unique<OPoint>());
        OPoint* p = owner.back().get();
        p->x = s.x, p->y = s.y, p->z = s.z, p->radius = s.radius;
        pts.push_back(p);
    }
    for (qsizetype i = 0; i < input.nodes.size(); ++i) {
        const morph::NeuronSWC& s = input.nodes[i];
        if (s.parent < 0) continue;
        // A number the index does not know falls back to the first node. A node that is its own
        // parent counts as its own child.
        OPoint* par = pts[static_cast<size_t>(input.node_index.value(s.parent, 0))];
        pts[static_cast<size_t>(i)]->parent = par;
        par->childCount++;
    }
    std::vector<std::vector<OPoint*>> segs;
    for (OPoint* p : pts) {
        // Segments start at leaves and at points with several children and run up through points
        // with one child. A root with a single child is therefore an inner point and gets
        // replaced. In a cycle where all points have one child no segment starts, so the cycle
        // vanishes from the output.
        if (p->childCount == 1) continue;
        std::vector<OPoint*> seg{p};
        for (OPoint* q = p->parent; q && q->childCount == 1; q = q->parent) seg.push_back(q);
        segs.push_back(seg);
    }
    for (auto& seg : segs) oracle_resample_path(seg, step, owner);
    std::map<const OPoint*, int> index;
    // Numbers points in output order, from 0. This needs its own pass because a parent may belong
    // to a segment that is written later. A parent link leads to the next sample or to a point
    // that starts a segment, so the lookups below find an entry.
    for (const auto& seg : segs)
        for (const OPoint* p : seg) index.emplace(p, static_cast<int>(index.size()));
    morph::NeuronTree r;
    for (const auto& seg : segs)
        for (const OPoint* p : seg) {
            morph::NeuronSWC s;
            s.n = index[p] + 1;
            s.type = 2;
            s.x = static_cast<float>(p->x), s.y = static_cast<float>(p->y), s.z = static_cast<float>(p->z);
            s.radius = static_cast<float>(p->radius);
            // True when a segment without samples ends at its own start, as with a self-parent
            // that has another child.
            if (p->parent == p) puts("There is loop in the tree!");
            s.parent = p->parent ? index[p->parent] + 1 : -1;
            r.nodes.append(s);
        }
    for (qsizetype i = 0; i < r.nodes.size(); ++i) r.node_index.insert(r.nodes[i].n, static_cast<int>(i));
    return r;
}

// Byte comparison again, so that matching NaN coordinates count as equal.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_identical(const morph::NeuronTree& got, const morph::NeuronTree& want)
{
    // The sizes must agree before the loop, which uses one index for both lists. A failed ASSERT
    // leaves this helper only, so the caller has to ask HasFailure() itself.
    ASSERT_EQ(got.nodes.size(), want.nodes.size());
    for (qsizetype i = 0; i < got.nodes.size(); ++i) {
        const morph::NeuronSWC &g = got.nodes[i], &w = want.nodes[i];
        EXPECT_EQ(g.n, w.n);
        EXPECT_EQ(g.type, w.type);
        EXPECT_EQ(g.parent, w.parent) << "node " << i;
        EXPECT_TRUE(same_bits(g.x, w.x) && same_bits(g.y, w.y) && same_bits(g.z, w.z)) << "node " << i;
        EXPECT_TRUE(same_bits(g.radius, w.radius)) << "node " << i;
    }
    EXPECT_EQ(got.node_index, want.node_index);
}

// Random trees with the awkward cases: duplicate positions (zero-length edges),
// duplicate node numbers, unknown parent numbers, self parents, cycles, several
// roots, nodes listed before their parents, and now and then a NaN or infinity.
morph::NeuronTree random_tree(unsigned seed)
{
    srand(seed);
    // From 0 to 59 nodes, so the empty tree is drawn as well.
    const int count = rand() % 60;
    std::vector<Node> nodes;
    for (int i = 0; i < count; ++i) {
        Node nd;
        nd.n = (rand() % 10 == 0) ? 1 + rand() % (i + 1) : i + 1;
        const auto coord = [] {
            const int r = rand() % 200;
            if (r == 0) return std::numeric_limits<float>::quiet_NaN();
            if (r == 1) return std::numeric_limits<float>::infinity();
            // Multiples of 0.75 from 0 to 6. Together with steps such as 0.75 they let samples
            // fall exactly on nodes, where the strict comparison decides.
            return static_cast<float>(rand() % 9) * 0.75f;
        };
        nd.x = coord(), nd.y = coord(), nd.z = coord();
        nd.radius = static_cast<float>(rand() % 5) * 0.5f;
        // Of 20 values, 0 gives a root, 1 the node's own number, 2 an unknown number, 3 any number
        // up to count, and the rest a number from 1 to i. The first node is always a root, which
        // keeps rand() % i from dividing by zero.
        const int r = rand() % 20;
        if (i == 0 || r == 0)
            nd.parent = -1;
        else if (r == 1)
            nd.parent = nd.n; // itself
        else if (r == 2)
            nd.parent = 1000 + rand() % 3; // names no node
        else if (r == 3)
            nd.parent = 1 + rand() % count; // any node, also a later one
        else
            nd.parent = 1 + rand() % i;
        nodes.push_back(nd);
    }
    return make_tree(nodes);
}

TEST(Resample, MatchesTheLinkedPointVersionExactly)
{
    const double steps[] = {0.1, 0.3, 0.75, 1.0, 2.5, 7.0};
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        SCOPED_TRACE(seed);
        const morph::NeuronTree t = random_tree(seed);
        const double step = steps[seed % 6];
        std::string out, want_out;
        const morph::NeuronTree got = resample_quietly(t, step, &out);
        // The second capture starts after the first has ended, because gtest allows one capture of
        // stdout at a time.
        fflush(stdout);
        testing::internal::CaptureStdout();
        const morph::NeuronTree want = oracle_resample(t, step);
        fflush(stdout);
        want_out = testing::internal::GetCapturedStdout();
        expect_identical(got, want);
        EXPECT_EQ(out, want_out);
        EXPECT_LE(static_cast<double>(got.nodes.size()), morph::resample_node_bound(t, step));
        // Stops at the first seed that fails; SCOPED_TRACE has named it by then.
        if (HasFailure()) return;
    }
}

struct Want {
    int n;
    float x, y, z;
    float radius;
    int parent;
};

TEST(Resample, Cases)
{
    // Used for the first chain. Its sample at 1.5 lies between the leaf at 2.5 with radius 4 and
    // the node at 1 with radius 2, so t = 1 / 1.5 = 2/3 and the radius is 4/3 + 4/3 = 8/3.
    const float third = 1.0f / 3.0f;
    // In the case of the exact hit, the leaf is at 3, an inner node of radius 5 at 2 and the root
    // at 0. The sample at 2 takes over the radius 5, the one at 1 gets (5 + 1) / 2 = 3, and none
    // is set at 0, where the root already stands.
    struct {
        const char* name;
        std::vector<Node> nodes;
        double step;
        std::vector<Want> want;
        // The complete text expected on stdout, so an empty string also demands silence.
        const char* out;
    } cases[] = {
        {"chain at step 1: the root is replaced",
         {{1, 0, 0, 0, 1, -1}, {2, 1, 0, 0, 2, 1}, {3, 2.5f, 0, 0, 4, 2}},
         1.0,
         {{1, 2.5f, 0, 0, 4, 2}, {2, 1.5f, 0, 0, 8 * third, 3}, {3, 0.5f, 0, 0, 1.5f, -1}},
         ""},
        {"chain at step 10: only the leaf",
         {{1, 0, 0, 0, 1, -1}, {2, 1, 0, 0, 2, 1}, {3, 2.5f, 0, 0, 4, 2}},
         10.0,
         {{1, 2.5f, 0, 0, 4, -1}},
         ""},
        {"root with two children stays the root",
         {{1, 0, 0, 0, 1, -1}, {2, 0, 0, 3, 1, 1}, {3, 2, 0, 0, 1, 1}},
         1.0,
         {{1, 0, 0, 0, 1, -1},
          {2, 0, 0, 3, 1, 3},
          {3, 0, 0, 2, 1, 4},
          {4, 0, 0, 1, 1, 1},
          {5, 2, 0, 0, 1, 6},
          {6, 1, 0, 0, 1, 1}},
         ""},
        {"a parent number that names no node means the first node",
         {{1, 0, 0, 0, 1, -1}, {2, 0, 0, 3, 1, 1}, {3, 2, 0, 0, 1, 77}},
         1.0,
         {{1, 0, 0, 0, 1, -1},
          {2, 0, 0, 3, 1, 3},
          {3, 0, 0, 2, 1, 4},
          {4, 0, 0, 1, 1, 1},
          {5, 2, 0, 0, 1, 6},
          {6, 1, 0, 0, 1, 1}},
         ""},
        {"segment of exactly one step keeps only its start",
         {{1, 0, 0, 0, 1, -1}, {2, 0, 0, 1, 1, 1}, {3, 1, 0, 0, 1, 1}},
         1.0,
         {{1, 0, 0, 0, 1, -1}, {2, 0, 0, 1, 1, 1}, {3, 1, 0, 0, 1, 1}},
         ""},
        {"a sample exactly on an inner node is a new point there",
         {{1, 0, 0, 0, 1, -1}, {2, 2, 0, 0, 5, 1}, {3, 3, 0, 0, 1, 2}, {4, 0, 9, 0, 1, 1}},
         1.0,
         {{1, 0, 0, 0, 1, -1},
          {2, 3, 0, 0, 1, 3},
          {3, 2, 0, 0, 5, 4},
          {4, 1, 0, 0, 3, 1},
          {5, 0, 9, 0, 1, 6},
          {6, 0, 8, 0, 1, 7},
          {7, 0, 7, 0, 1, 8},
          {8, 0, 6, 0, 1, 9},
          {9, 0, 5, 0, 1, 10},
          {10, 0, 4, 0, 1, 11},
          {11, 0, 3, 0, 1, 12},
          {12, 0, 2, 0, 1, 13},
          {13, 0, 1, 0, 1, 1}},
         ""},
        {"own parent with another child: reported once, names itself",
         {{1, 0, 0, 0, 1, -1}, {2, 5, 0, 0, 1, 2}, {3, 8, 0, 0, 1, 2}},
         1.0,
         {{1, 0, 0, 0, 1, -1}, {2, 5, 0, 0, 1, 2}, {3, 8, 0, 0, 1, 4}, {4, 7, 0, 0, 1, 5}, {5, 6, 0, 0, 1, 2}},
         "There is loop in the tree!\n"},
        {"own parent without another child disappears",
         {{1, 0, 0, 0, 1, -1}, {2, 5, 0, 0, 1, 2}},
         1.0,
         {{1, 0, 0, 0, 1, -1}},
         ""},
        {"cycle without other children disappears",
         {{1, 0, 0, 0, 1, -1}, {2, 0, 5, 0, 1, 3}, {3, 0, 7, 0, 1, 2}},
         1.0,
         {{1, 0, 0, 0, 1, -1}},
         ""},
        {"cycle with a further child stays a cycle, unreported",
         {{1, 0, 0, 0, 1, -1}, {2, 0, 5, 0, 1, 3}, {3, 0, 7, 0, 1, 2}, {4, 1, 5, 0, 1, 2}},
         1.0,
         {{1, 0, 0, 0, 1, -1},
          {2, 0, 5, 0, 1, 3},
          {3, 0, 6, 0, 1, 4},
          {4, 0, 7, 0, 1, 5},
          {5, 0, 6, 0, 1, 2},
          {6, 1, 5, 0, 1, 2}},
         ""},
        {"cycle shorter than the step collapses onto itself and is reported",
         {{1, 0, 0, 0, 1, -1}, {2, 0, 5, 0, 1, 3}, {3, 0, 7, 0, 1, 2}, {4, 1, 5, 0, 1, 2}},
         10.0,
         {{1, 0, 0, 0, 1, -1}, {2, 0, 5, 0, 1, 2}, {3, 1, 5, 0, 1, 2}},
         "There is loop in the tree!\n"},
        {"a second root is nobody's child",
         {{1, 0, 0, 0, 1, -1}, {2, 0, 0, 1.5f, 1, 1}, {3, 4, 0, 0, 1, -1}, {4, 4, 0, 2.5f, 1, 3}},
         1.0,
         {{1, 0, 0, 1.5f, 1, 2},
          {2, 0, 0, 0.5f, 1, -1},
          {3, 4, 0, 2.5f, 1, 4},
          {4, 4, 0, 1.5f, 1, 5},
          {5, 4, 0, 0.5f, 1, -1}},
         ""},
        {"no nodes", {}, 1.0, {}, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::string out;
        const morph::NeuronTree r = resample_quietly(make_tree(tc.nodes), tc.step, &out);
        EXPECT_EQ(out, tc.out);
        ASSERT_EQ(r.nodes.size(), static_cast<qsizetype>(tc.want.size()));
        for (size_t i = 0; i < tc.want.size(); ++i) {
            const morph::NeuronSWC& g = r.nodes[static_cast<qsizetype>(i)];
            const Want& w = tc.want[i];
            EXPECT_EQ(g.n, w.n);
            EXPECT_EQ(g.type, 2);
            // Positions and radii get a tolerance because the table holds rounded values; numbers
            // and parents must match exactly.
            EXPECT_NEAR(g.x, w.x, 1e-6) << "node " << w.n;
            EXPECT_NEAR(g.y, w.y, 1e-6) << "node " << w.n;
            EXPECT_NEAR(g.z, w.z, 1e-6) << "node " << w.n;
            EXPECT_NEAR(g.radius, w.radius, 1e-6) << "node " << w.n;
            EXPECT_EQ(g.parent, w.parent) << "node " << w.n;
            // The default of -1 tells a missing entry from one that points at position 0.
            EXPECT_EQ(r.node_index.value(w.n, -1), static_cast<int>(i));
        }
        EXPECT_EQ(r.node_index.size(), r.nodes.size());
    }
}

TEST(Resample, KeyNodesKeepTheirExactValuesAndTheHeadIsFresh)
{
    // branch point 2 and leaves 4, 5 are kept bit for bit; 3 is replaced
    morph::NeuronTree t = make_tree({{1, 0.1f, 0.2f, 0.3f, 0.7f, -1},
                                     {2, 1.13f, 2.29f, 3.71f, 0.77f, 1},
                                     {3, 4.9f, 2.1f, 3.3f, 0.5f, 2},
                                     {4, 7.31f, -1.7f, 3.0f, 0.33f, 3},
                                     {5, 1.0f, 9.5f, 2.2f, 0.21f, 2}});
    // Sets head fields on the input so that the checks below can show they are not carried over.
    t.name = "cell";
    t.n = 1;
    t.file_path = "/a/cell.swc";
    const morph::NeuronTree r = resample_quietly(t, 0.5);
    EXPECT_TRUE(r.name.isEmpty());
    EXPECT_TRUE(r.file_path.isEmpty());
    EXPECT_EQ(r.n, 0);
    // Finds an output node by its exact x, which works because the input x values all differ. It
    // uses ADD_FAILURE because a fatal assertion cannot be used in a function that returns a
    // value.
    const auto find = [&r](float x) {
        for (const morph::NeuronSWC& s : r.nodes)
            if (s.x == x) return s;
        ADD_FAILURE() << "no node at x=" << x;
        return morph::NeuronSWC();
    };
    // List positions, not numbers: these are nodes 2, 4 and 5.
    for (int i : {1, 3, 4}) {
        const morph::NeuronSWC& in = t.nodes[i];
        const morph::NeuronSWC out = find(in.x);
        EXPECT_EQ(out.y, in.y);
        EXPECT_EQ(out.z, in.z);
        EXPECT_EQ(out.radius, in.radius);
    }
    for (const morph::NeuronSWC& s : r.nodes) EXPECT_NE(s.x, t.nodes[2].x);
}

TEST(ResamplePath, ReplacesTheSegmentAndHangsTheLastPointOnTheEndParent)
{
    // a(0,0,0) -> b(0,0,2) -> c(0,0,5) -> key d(0,0,6), step 2: new points at 2 and 4
    morph::PointArena pts(4);
    // The radius is set equal to z, so an interpolated radius must again equal the z of its point.
    const double zs[] = {0, 2, 5, 6};
    for (int i = 0; i < 4; ++i) {
        pts[static_cast<size_t>(i)].z = zs[i];
        pts[static_cast<size_t>(i)].radius = zs[i];
        pts[static_cast<size_t>(i)].parent = i < 3 ? i + 1 : morph::kNoPoint;
    }
    // The segment holds a, b and c. The end parent d is not part of it and is reached through c's
    // parent link.
    morph::Segment seg{0, 1, 2};
    morph::resample_path(seg, 2.0, pts);
    // New points are appended at 4 and 5. Points 1 and 2 stay in the arena, so existing indices
    // remain valid, but the segment no longer lists them.
    ASSERT_EQ(pts.size(), 6u);
    EXPECT_EQ(seg, (morph::Segment{0, 4, 5}));
    EXPECT_EQ(pts[0].parent, 4);
    EXPECT_EQ(pts[4].parent, 5);
    EXPECT_EQ(pts[5].parent, 3);
    EXPECT_EQ(pts[4].z, 2.0);
    EXPECT_EQ(pts[5].z, 4.0);
    EXPECT_EQ(pts[5].radius, 4.0);
}

// An infinite or NaN coordinate turns the running length into NaN, after which
// no more points are placed on that segment: the loop ends.
TEST(Resample, NonFiniteCoordinatesEnd)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        const char* name;
        std::vector<Node> nodes;
    } cases[] = {
        {"infinite inner node", {{1, 0, 0, 0, 1, -1}, {2, inf, 0, 0, 1, 1}, {3, 5, 0, 0, 1, 2}}},
        {"infinite leaf", {{1, 0, 0, 0, 1, -1}, {2, 3, 0, 0, 1, 1}, {3, -inf, 0, 0, 1, 2}}},
        {"NaN inner node", {{1, 0, 0, 0, 1, -1}, {2, nan, 0, 0, 1, 1}, {3, 5, 0, 0, 1, 2}}},
        {"two infinities of one sign", {{1, inf, 0, 0, 1, -1}, {2, inf, 0, 0, 1, 1}, {3, 5, 0, 0, 1, 2}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const morph::NeuronTree t = make_tree(tc.nodes);
        const morph::NeuronTree r = resample_quietly(t, 0.5);
        EXPECT_LE(static_cast<double>(r.nodes.size()), morph::resample_node_bound(t, 0.5));
        // A fixed limit beside the computed one, so that an infinite edge producing point after
        // point is caught even if the bound grew with it.
        EXPECT_LE(r.nodes.size(), 20);
    }
}

// The expected values are written as nodes, plus length over step, plus two for each finite edge:
// 3 + 10 / 0.5 + 2 * 2 = 27. An infinite edge adds one instead. Nothing is resampled here, so the
// case with 1e12 points costs neither time nor memory.
TEST(ResampleNodeBound, CountsNodesAndLengthOverStep)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        const char* name;
        std::vector<Node> nodes;
        double step;
        double want;
    } cases[] = {
        {"no nodes", {}, 1.0, 0.0},
        {"chain of length 10 at step 0.5",
         {{1, 0, 0, 0, 1, -1}, {2, 4, 0, 0, 1, 1}, {3, 10, 0, 0, 1, 2}},
         0.5,
         3 + 20 + 2 * 2},
        {"an infinite edge counts one point", {{1, 0, 0, 0, 1, -1}, {2, inf, 0, 0, 1, 1}}, 1.0, 2 + 1},
        {"tiny step", {{1, 0, 0, 0, 1, -1}, {2, 1000, 0, 0, 1, 1}}, 1e-9, 2 + 1e12 + 2},
    };
    for (const auto& tc : cases)
        EXPECT_DOUBLE_EQ(morph::resample_node_bound(make_tree(tc.nodes), tc.step), tc.want) << tc.name;
}

} // namespace
