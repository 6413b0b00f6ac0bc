// The climbs behind the diameter estimate: from every leaf in list order a
// value climbs towards list index 0, and every node keeps the longest value
// that reached it, the child it came through and a second value from another
// child. The estimate is the largest sum of the two.
#ifndef STAGES_DIAMETER_CLIMBS_H
#define STAGES_DIAMETER_CLIMBS_H

#include "morphology/morphfiles.h"

#include <vector>

namespace morph
{

// Per node: the parent index by the first-node rule, the length of the edge
// to it (in double precision, from the float coordinates) and the number of
// nodes that count it as their parent (a node with a negative parent number
// counts for nobody).
struct ParentLinks {
    std::vector<int> pidx;
    std::vector<double> length;
    std::vector<long> children;
};

// Inputs:  nt  the tree
// Returns: its parent links
ParentLinks parent_links(const NeuronTree& nt);

// Runs every climb and returns the largest sum of longest and second value,
// or -1.0 for no nodes. A climb ends after it reaches list index 0, a node
// with child count 0, or a node on a cycle of parent links (so that every
// value is the length of a path without repeated nodes).
// Inputs:  links      the tree's parent links
//          nchildren  child count per node (at least as many as nodes); a
//                     count of 0 makes a leaf, which starts a climb and stops one
// Outputs: looped     true when some climb ended on a cycle
// Returns: the estimate, identical to climbing every step in turn
double climb_diameter(const ParentLinks& links, const QList<long>& nchildren, bool& looped);

} // namespace morph

#endif
