#include "morphology/swc_precision.h"

#include "tests/tools/fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using fixtures::TreeNode;

TEST(SwcPrecision, TheTreesOwnEdgesAreTheScale)
{
    struct Case {
        const char* what;
        std::vector<TreeNode> nodes;
        bool significant;
    };
    const Case cases[] = {
        {"a chain in micrometres",
         {{1, -1, 0.5f, 1.25f, 3.1f}, {2, 1, 1.5f, 1.25f, 3.1f}, {3, 2, 2.5f, 2.0f, 3.1f}},
         false},
        {"the same chain in metres",
         {{1, -1, 0.5e-6f, 1.25e-6f, 3.1e-6f}, {2, 1, 1.5e-6f, 1.25e-6f, 3.1e-6f}, {3, 2, 2.5e-6f, 2e-6f, 3.1e-6f}},
         true},
        // Far from the origin, the edges and not the coordinates set the scale.
        {"a small tree far out", {{1, -1, 1000.0004f, 0, 0}, {2, 1, 1000.0104f, 0, 0}, {3, 2, 1000.0204f, 0, 0}}, true},
        // Parents by number, in any order; a root's -1 and a missing parent
        // are no edge.
        {"parents listed after their children",
         {{3, 2, 2.0f, 0, 0}, {2, 1, 1.0f, 0, 0}, {1, -1, 0.0001f, 0, 0}, {9, 77, 500.0f, 0, 0}},
         false},
        // With a repeated number the last node of it is the parent: its edge
        // of 0.02 makes 0.0004 a move of 2 %.
        {"a repeated number", {{1, -1, 5.0f, 0, 0}, {1, -1, 0.02f, 0, 0}, {2, 1, 0.0004f, 0, 0}}, true},
        {"one node in metres", {{1, -1, 3e-6f, 0, 0}}, true},
        {"one node", {{1, -1, 3.25f, 0, 0}}, false},
        {"no node", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(morph::tree_needs_significant_digits(fixtures::make_tree(c.nodes).nodes, 3), c.significant) << c.what;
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
