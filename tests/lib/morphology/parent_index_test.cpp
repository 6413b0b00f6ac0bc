// The parent rule shared by the pruner and the resampler, on the trees a
// reader builds and on hand-built ones whose index is out of step.
#include "morphology/parent_index.h"

#include "tests/tools/fixtures.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

using fixtures::make_tree;

TEST(ParentListIndex, EdgeCases)
{
    // Positions: 0 number 5 (root), 1 number 8, 2 number 8 again, 3 number 4
    // (its own parent), 4 number 6 (parent 9, missing).
    const morph::NeuronTree tree =
        make_tree({{5, -1, 0, 0, 0}, {8, 5, 1, 0, 0}, {8, 5, 2, 0, 0}, {4, 4, 3, 0, 0}, {6, 9, 4, 0, 0}});
    const struct {
        const char* what;
        int parent;
        int want;
    } cases[] = {
        {"a number at the start of the list", 5, 0},
        {"a repeated number: the last node, as the reader indexes it", 8, 2},
        {"a node that is its own parent", 4, 3},
        {"-1, never a key", -1, 0},
        {"a number no node has", 9, 0},
        {"the lowest int", INT_MIN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(morph::parent_list_index(tree, c.parent), c.want) << c.what;
}

TEST(ParentListIndex, AnIndexOutOfStepWithTheListGivesTheFirstNode)
{
    morph::NeuronTree tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}});
    tree.node_index[2] = 3; // one past the end
    tree.node_index[3] = -1;
    EXPECT_EQ(morph::parent_list_index(tree, 2), 0);
    EXPECT_EQ(morph::parent_list_index(tree, 3), 0);
    EXPECT_EQ(morph::parent_list_index(tree, 1), 0);

    morph::NeuronTree empty;
    EXPECT_EQ(morph::parent_list_index(empty, 1), 0);
    empty.node_index.insert(1, 0); // names a position of an empty list
    EXPECT_EQ(morph::parent_list_index(empty, 1), 0);
}

} // namespace
