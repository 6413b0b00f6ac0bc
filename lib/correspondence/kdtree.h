// One k-d tree for every nearest-point search of the engine: the RANSAC
// scores, the affine refinement's pairing.
#ifndef CORRESPONDENCE_KDTREE_H
#define CORRESPONDENCE_KDTREE_H

#include "correspondence/corrset_types.h"

#include <cstdint>
#include <vector>

namespace morph
{

// A box of the tree with its points [begin, end) in tree order; an inner box
// has two children (left == 0 marks a leaf, since the root is never a child).
struct KdNode {
    double lo[3], hi[3];
    uint32_t begin, end;
    uint32_t left, right;
};

// The part of space a box's split planes give it: every point of the tree
// outside the box lies beyond one of these faces (infinite where no split
// bounds it).
struct KdCell {
    double lo[3], hi[3];
};

// A k-d tree over the finite points of a set (a point with a NaN or infinite
// coordinate is left out: its distance to any point is NaN or infinite).
// Each box is split at the middle of its widest side; the points are copied
// in tree order, with their index in the set.
struct KdTree {
    std::vector<KdNode> nodes;
    std::vector<double> x, y, z;
    std::vector<int> index;
    std::vector<KdCell> cells; // one per node, built with the index
};

// Builds the tree of a point set.
// Inputs:  points  the set; keep_index  false: leave tree.index and tree.cells empty (the
//          bounded query does not need it, kdtree_nearest does)
// Outputs: tree    replaced whole (its storage reused); no node when no
//                  point is finite
void kdtree_build(const PointSet& points, KdTree& tree, bool keep_index = true);

// The leaf where a first bounded query starts (the leftmost one).
// Inputs:  tree  with at least one point
uint32_t kdtree_first_leaf(const KdTree& tree);

// Smallest squared distance dx*dx + dy*dy + dz*dz (d = query - point) of a
// finite query to the points of a non-empty tree, as a running minimum that
// takes only strictly smaller values: +inf when every sum overflows.
// Inputs:  tree; ax, ay, az  the query
//          hint  a leaf searched first (usually the previous answer's leaf)
// Outputs: hint  the leaf where the minimum was found
// Returns: the smallest squared distance
double kdtree_nearest_squared(const KdTree& tree, double ax, double ay, double az, uint32_t& hint);

// The nearest point of the set to a query: the lowest squared distance (as
// above) and, of equal distances, the lowest index, exactly as a scan over
// the finite points in index order would find.
// Inputs:  tree  built with its index; query
// Outputs: d_dist2  the squared distance (+inf when it overflows or there is
//          no answer)
// Returns: the index in the set, or -1 for a query with a NaN or infinite
//          coordinate or a tree without points
int kdtree_nearest(const KdTree& tree, const MatchPoint& query, double& d_dist2);
// The same starting at a leaf of the tree near the answer (kdtree_first_leaf,
// then the previous answer's leaf): the answer does not depend on the hint.
// Outputs: hint  the leaf of the answer (unchanged when there is none)
int kdtree_nearest(const KdTree& tree, const MatchPoint& query, double& d_dist2, uint32_t& hint);

} // namespace morph

#endif
