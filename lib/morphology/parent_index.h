// The list position of a node's parent, by the one rule every tree walk uses.
#ifndef MORPHOLOGY_PARENT_INDEX_H
#define MORPHOLOGY_PARENT_INDEX_H

#include "morphology/morphfiles.h"

namespace morph
{

// List position of the node numbered parent. A number that is not a key
// (always so for -1) gives the first node of the list, and so does an index
// entry that names no list position (a hand-built tree whose index is out of
// step), so that a caller never reads outside the list. With numbers repeated,
// the index decides (the reader keeps the last node of a number); a node that
// is its own parent gets its own position.
// Inputs:  tree  the tree (its index and list); parent  a node number
// Outputs: none
// Returns: a position in [0, size) for a tree with nodes, 0 for an empty one
inline int parent_list_index(const NeuronTree& tree, int parent)
{
    const int pid = tree.node_index.value(parent, 0);
    // One unsigned compare covers both ends: a negative entry wraps past the size.
    return static_cast<qsizetype>(static_cast<unsigned>(pid)) < tree.nodes.size() ? pid : 0;
}

} // namespace morph

#endif
