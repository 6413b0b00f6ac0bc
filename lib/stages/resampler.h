// Resampling of a tree's unbranched stretches at a fixed step.
//
// The working nodes live in one arena (a vector of Point) and refer to each
// other by index, so nothing is owned through raw pointers and nothing leaks.
#ifndef STAGES_RESAMPLER_H
#define STAGES_RESAMPLER_H

#include "morphology/morph_records.h"
#include "support/run_context.h"

#include <vector>

namespace morph
{

// "No point": a Point without a parent.
constexpr long kNoPoint = -1;

// The working node of the resampler.
struct Point {
    double x = 0, y = 0, z = 0;
    double radius = 0;
    long parent = kNoPoint; // arena index of the node one step closer to the root
    int childCount = 0;     // counted once when the points are built; read only while forming segments
};

using PointArena = std::vector<Point>;

// A segment: arena indices, starting at a key node, each further element the
// parent of the one before. Its end parent is the parent of its last element.
using Segment = std::vector<long>;

// Rebuilds a tree so that the nodes of every unbranched stretch lie one step
// apart in path length. Key nodes (child count other than 1) are kept; nodes with
// one child are replaced. Output numbered 1..N segment by segment, type 2, parent
// -1 for a root. Prints "There is loop in the tree!" as progress for every node that
// is its own parent.
// Inputs:  input  the tree (a copy; not changed); parents by the first-node rule
//          step   greater than 0 (callers must check; 0 or less would never end)
//          run    where the text goes; without it, the default sink
// Outputs: none
// Returns: the new tree, head fields at their defaults
NeuronTree resample(NeuronTree input, double step, morph::RunContext& run);
NeuronTree resample(NeuronTree input, double step);

// Replaces one segment by its start followed by new points placed at path lengths
// step, 2*step, ... (each strictly short of the end parent), the last one hung on
// the segment's end parent.
// Inputs:  path  the segment; step > 0; points  the arena holding its points
// Outputs: path  the new list; points  new points appended, parents rewritten
// Returns: nothing
void resample_path(Segment& path, double step, PointArena& points);

// An upper bound on the node count that resample(input, step) returns, without
// resampling: the node count plus, per parent edge, its length / step + 2 (one
// point for rounding in the running path length; an edge of infinite or NaN
// length places at most one point). Lets a caller refuse a step whose output
// would not fit in memory.
// Inputs:  input  the tree; step > 0
// Outputs: none
// Returns: the bound (may be +infinity)
double resample_node_bound(const NeuronTree& input, double step);

} // namespace morph

#endif
