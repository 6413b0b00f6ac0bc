// A tree's nodes as the point set that registration works on, and the
// tree's length unit.
#ifndef RUN_TREE_POINTS_H
#define RUN_TREE_POINTS_H

#include "correspondence/corrset_types.h"
#include "morphology/morphfiles.h"

#include <vector>

namespace morph
{

// Inputs:  tree
// Returns: one point per node, in list order (float coordinates widened)
PointSet tree_points(const NeuronTree& tree);

// Inputs:  tree
// Returns: each node's parent as a list index (its last node of that
//          number), -1 for a root or a number no node has
std::vector<int> tree_parents(const NeuronTree& tree);

// Mean length of the tree's edges: each node with a parent number that names
// another node of the tree (its last node of that number) adds the distance
// between the two.
// Inputs:  tree
// Returns: the mean, or 0 for a tree without an edge
double mean_edge_length(const NeuronTree& tree);

// A copy of the tree with node i moved to points[i], each coordinate
// narrowed to float (round to nearest); a node without a point keeps its place.
// Inputs:  tree; points  usually one per node
// Returns: the moved copy (every other field as in tree)
NeuronTree tree_with_points(const NeuronTree& tree, const PointSet& points);

// True when every coordinate is finite and survives the narrowing to float
// that a written tree makes (a larger value would be written as "inf").
bool fits_float_range(const PointSet& points);

} // namespace morph

#endif
