#include "morphology/swc_precision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Node {
    int n;
    float x, y, z;
    int parent;
};

QList<NeuronSWC> tree_of(const std::vector<Node>& nodes)
{
    QList<NeuronSWC> list;
    for (const Node& v : nodes) {
        NeuronSWC s;
        s.n = v.n;
        s.x = v.x;
        s.y = v.y;
        s.z = v.z;
        s.parent = v.parent;
        list.append(s);
    }
    return list;
}

TEST(SwcPrecision, TheTreesOwnEdgesAreTheScale)
{
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        bool significant;
    };
    const Case cases[] = {
        {"a chain in micrometres",
         {{1, 0.5f, 1.25f, 3.1f, -1}, {2, 1.5f, 1.25f, 3.1f, 1}, {3, 2.5f, 2.0f, 3.1f, 2}},
         false},
        {"the same chain in metres",
         {{1, 0.5e-6f, 1.25e-6f, 3.1e-6f, -1}, {2, 1.5e-6f, 1.25e-6f, 3.1e-6f, 1}, {3, 2.5e-6f, 2e-6f, 3.1e-6f, 2}},
         true},
        // Far from the origin, the edges and not the coordinates set the scale.
        {"a small tree far out", {{1, 1000.0004f, 0, 0, -1}, {2, 1000.0104f, 0, 0, 1}, {3, 1000.0204f, 0, 0, 2}}, true},
        // Parents by number, in any order; a root's -1 and a missing parent
        // are no edge.
        {"parents listed after their children",
         {{3, 2.0f, 0, 0, 2}, {2, 1.0f, 0, 0, 1}, {1, 0.0001f, 0, 0, -1}, {9, 500.0f, 0, 0, 77}},
         false},
        // With a repeated number the last node of it is the parent: its edge
        // of 0.02 makes 0.0004 a move of 2 %.
        {"a repeated number", {{1, 5.0f, 0, 0, -1}, {1, 0.02f, 0, 0, -1}, {2, 0.0004f, 0, 0, 1}}, true},
        {"one node in metres", {{1, 3e-6f, 0, 0, -1}}, true},
        {"one node", {{1, 3.25f, 0, 0, -1}}, false},
        {"no node", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(morph::tree_needs_significant_digits(tree_of(c.nodes), 3), c.significant) << c.what;
}

TEST(SwcPrecision, AppendsFixedOrSignificant)
{
    std::string out;
    morph::append_tree_real(out, 0.5, false, 3, 5);
    out += '|';
    morph::append_tree_real(out, 1.25e-6, true, 3, 5);
    EXPECT_EQ(out, "0.500|1.25e-06");
}

} // namespace
