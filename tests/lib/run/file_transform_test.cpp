/*
 * Exercises the overloads of move_by_transform on small hand-made records: point sets and neuron
 * trees go to a separate output, while cell and marker lists are changed in place. Three constant
 * matrices steer the outcomes: an invertible one succeeds in both directions, a flattening one is
 * refused when its inverse is asked for, and a huge scale is refused only where coordinates are
 * stored as float.
 */
#include "run/file_transform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using morph::MoveOutcome;

// Doubles each axis and adds 1 to x, so x = 1 becomes 2 * 1 + 1 = 3 and y = 2 becomes 4.
constexpr double kShift[4][4] = {{2, 0, 0, 1}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
// The zero third row drops z, so no inverse exists.
constexpr double kFlat[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
constexpr double kHuge[4][4] = {{1e300, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

morph::NeuronTree one_node_tree(float x)
{
    morph::NeuronTree tree;
    morph::NeuronSWC node;
    node.n = 1;
    node.x = x;
    node.y = 2;
    node.z = 3;
    node.parent = -1;
    tree.nodes.append(node);
    return tree;
}

// The one entry point the program and Python move records through: each
// kind of record, forwards, backwards, and both refusals.
TEST(MoveByTransform, EveryKindOfRecordAndEveryRefusal)
{
    const morph::PointSet points = {{1, 2, 3}};
    morph::PointSet moved;
    ASSERT_EQ(morph::move_by_transform(kShift, false, points, moved), MoveOutcome::moved);
    EXPECT_EQ(moved[0].x, 3);
    EXPECT_EQ(moved[0].y, 4);
    morph::PointSet back;
    ASSERT_EQ(morph::move_by_transform(kShift, true, moved, back), MoveOutcome::moved);
    EXPECT_EQ(back[0].x, 1);
    // The flag asks for the inverse, which is what makes this matrix fail.
    EXPECT_EQ(morph::move_by_transform(kFlat, true, points, moved), MoveOutcome::singular);
    // Points stay double: no float range to leave.
    EXPECT_EQ(morph::move_by_transform(kHuge, false, points, moved), MoveOutcome::moved);

    morph::NeuronTree tree_moved;
    ASSERT_EQ(morph::move_by_transform(kShift, false, one_node_tree(1), tree_moved), MoveOutcome::moved);
    EXPECT_EQ(tree_moved.nodes[0].x, 3.0f);
    EXPECT_EQ(morph::move_by_transform(kFlat, true, one_node_tree(1), tree_moved), MoveOutcome::singular);
    // 1 * 1e300 fits a double but is far above the largest float, about 3.4e38.
    EXPECT_EQ(morph::move_by_transform(kHuge, false, one_node_tree(1), tree_moved), MoveOutcome::beyond_float_range);

    QList<morph::CellAPO> cells(1);
    cells[0].x = 1;
    ASSERT_EQ(morph::move_by_transform(kShift, false, cells), MoveOutcome::moved);
    EXPECT_EQ(cells[0].x, 3.0f);
    QList<morph::ImageMarker> markers(1);
    markers[0].x = 1;
    EXPECT_EQ(morph::move_by_transform(kHuge, false, markers), MoveOutcome::beyond_float_range);
    EXPECT_EQ(markers[0].x, 1.0f); // left as it was
}

} // namespace
