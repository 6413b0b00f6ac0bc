// A tree's nodes thinned to a budget, spread evenly over its cable, so that
// the distance contexts of the sample describe the shape of the whole tree.
#ifndef VERDICT_CABLE_SAMPLE_H
#define VERDICT_CABLE_SAMPLE_H

#include "correspondence/corrset_types.h"

#include <cstddef>
#include <vector>

namespace morph
{

struct CableSample {
    std::vector<size_t> nodes; // the chosen nodes, in increasing order
    double cable_length = 0;   // total length of the parent links
    double spacing = 0;        // path length between marks; 0: taken evenly in file order
    size_t kept_ends = 0;      // roots, branch points and leaves kept whole
};

// Chooses at most n_max nodes. A tree of n_max nodes or fewer keeps them all.
// Otherwise the roots, branch points and leaves are kept when they take at
// most half the budget, and the rest of the budget goes to nodes at equal
// path-length spacing: the parent links are laid end to end in file order and
// each link that holds one of the equally spaced marks gives its child node;
// as many marks are laid as keep the sample within the budget (a link longer
// than the spacing gives one node for all its marks). Without any link of positive length (no parents), nodes are
// taken evenly in file order. Everything is a serial pass, so the same tree
// gives the same sample on any thread count.
// Inputs:  points  node positions; parents  empty, or each node's parent
//          index (-1, or any index out of range, for none); n_max >= 1
// Outputs: sample
void sample_cable(const PointSet& points, const std::vector<int>& parents, size_t n_max, CableSample& sample);

} // namespace morph

#endif
