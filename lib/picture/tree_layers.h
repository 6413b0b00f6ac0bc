// Trees as figure layers: their segments as runs of one style, their soma
// nodes as discs.
#ifndef PICTURE_TREE_LAYERS_H
#define PICTURE_TREE_LAYERS_H

#include "morphology/morphfiles.h"
#include "picture/figure.h"

#include <vector>

namespace morph
{

namespace picture
{

// What a picture needs of a tree, as plain vectors in list order.
struct TreeShape {
    std::vector<Point3> points;
    std::vector<int> parent; // list index, -1 for a root
    std::vector<int> type;
    std::vector<double> radius;
};

// Takes a node list apart. A node's parent is the last node with its parent
// number; a number that names no node (a root's -1), or the node itself,
// makes it a root, so that nothing is drawn to an arbitrary node.
// Outputs: shape
void tree_shape(const QList<NeuronSWC>& nodes, TreeShape& shape);

struct TreeStyle {
    QColor color;
    double width_px = 1.0;
    bool by_type = false;      // colour each segment by its node's type instead
    bool radius_width = false; // lines as wide as the node radii
};

// The soma node type; its nodes are drawn as filled discs.
constexpr int kSomaType = 1;

// Appends a layer with the tree's segments (each taken from its child node:
// colour, width) and its soma discs. Segments with a non-finite end are left
// out.
// Inputs:  shape; style
//          include  empty, or one flag per node: 0 leaves out the node's
//                   segment and its disc
// Outputs: fig  one more layer
void add_tree_layer(const TreeShape& shape, const TreeStyle& style, const std::vector<char>& include, Figure& fig);

} // namespace picture

} // namespace morph

#endif
