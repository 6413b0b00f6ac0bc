// A tree's parent-child segments as unbroken runs: each unbranched stretch
// (from a root or branch point to the next branch point or leaf), cut where
// the style of its segments changes.
#ifndef PICTURE_STRETCHES_H
#define PICTURE_STRETCHES_H

#include <vector>

namespace morph
{

namespace picture
{

struct Run {
    int key = 0;
    std::vector<int> nodes; // list indexes, parent first; at least two
};

// Splits the segments into runs. A node's segment goes from its parent to it
// and takes the node's key; a negative key leaves the segment out. Parent
// links that form a cycle are drawn too, each segment once.
// Inputs:  parent  list index of each node's parent, -1 for a root
//          key     one per node
// Outputs: runs    in the order of their first nodes' appearance as
//                  stretch starts (roots and branch points in list order)
void split_runs(const std::vector<int>& parent, const std::vector<int>& key, std::vector<Run>& runs);

} // namespace picture

} // namespace morph

#endif
