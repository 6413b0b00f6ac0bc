// Distances of points to a tree's cable: the segments between a tree's
// nodes, searched through a bounding-box hierarchy, so that a point between
// two nodes of a sparsely sampled branch is as close as it lies.
#ifndef VERDICT_CABLE_DISTANCE_H
#define VERDICT_CABLE_DISTANCE_H

#include "correspondence/corrset_types.h"

#include <cstdint>
#include <vector>

namespace morph
{

// One box of the hierarchy over segments [begin, end) in tree order; an
// inner box has two children (left == 0 marks a leaf).
struct CableBox {
    double lo[3], hi[3];
    uint32_t begin, end;
    uint32_t left, right;
};

// The cable as segments from a[k] to b[k] (a point is a segment of length
// 0), with the node each end stands for, in the hierarchy's order.
struct CableIndex {
    std::vector<MatchPoint> a, b;
    std::vector<int> node_a, node_b;
    std::vector<CableBox> boxes;
};

// A tree's links: each node with a parent joined to it.
// Inputs:  parents   each node's parent index (-1, itself or out of range:
//                    none), or empty (no links); n_points  the nodes
// Outputs: links     (child, parent) node pairs in node order; alone  the
//                    nodes in no link
void tree_links(const std::vector<int>& parents, size_t n_points, std::vector<std::pair<int, int>>& links,
                std::vector<int>& alone);

// Builds the index of a cable. A segment with a NaN or infinite end is left out.
// Inputs:  points  node positions; links  segments as node pairs
//          alone   nodes that are segments of length 0
// Outputs: index   replaced whole
void cable_index_build(const PointSet& points, const std::vector<std::pair<int, int>>& links,
                       const std::vector<int>& alone, CableIndex& index);

// Distance of a query to the segment from a to b (a point when a == b).
double segment_distance(const MatchPoint& a, const MatchPoint& b, const MatchPoint& query);

// The nearest point of the cable to a query.
struct CableHit {
    double distance = -1; // -1: no segment (or a query that is not finite)
    MatchPoint point;     // the nearest point on the cable
    int node = -1;        // the node at the nearer end of its segment
    int segment = -1;     // the segment's place in the index (a[segment] to b[segment])
};

// Of equal distances the segment first in the hierarchy's order wins, so
// that a query always finds the same hit.
// Inputs:  index; query
// Returns: the hit
CableHit cable_nearest(const CableIndex& index, const MatchPoint& query);

} // namespace morph

#endif
