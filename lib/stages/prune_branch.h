// Deletion of terminal branches shorter than 5 % of the tree's diameter.
//
// A node's parent is the list index that node_index holds for its parent
// number; a number that is not a key (a root's -1, a parent that names no
// node) gives list index 0.
#ifndef STAGES_PRUNE_BRANCH_H
#define STAGES_PRUNE_BRANCH_H

#include "morphology/morph_records.h"
#include "support/run_context.h"

namespace morph
{

// A terminal branch shorter than this share of the diameter is deleted,
// unless the caller gives another share.
constexpr double kPruneShare = 0.05;

// Estimates the tree's diameter: from every leaf (child count 0) in list order
// a climb to list index 0 carries path lengths upwards; each node keeps the
// longest arrival and a second one from another child, and the largest sum of
// the two is the estimate. The result depends on the order of the leaves.
// Inputs:  nt         the tree (nodes, node_index, coordinates)
//          nchildren  child count per list index (as prune_branch computes it)
//          run        takes the messages; without it, the default sink
// Returns: the estimate; -1.0 for a tree without nodes, and -1.0 with an
//          "ERROR: ..." message when nchildren is shorter than the node list.
//          A climb that reaches a cycle of parent links ends at its first
//          node there, with one "WARNING: ..." message; an acyclic tree is
//          never affected.
double calculate_diameter(NeuronTree nt, QList<long> nchildren, morph::RunContext& run);
double calculate_diameter(NeuronTree nt, QList<long> nchildren);

// Deletes every terminal branch (a leaf and the single-child nodes above it,
// up to a node with another child count or list index 0) whose path length is
// below kPruneShare times the diameter; prints "diameter=%.3f\n" as progress.
// A tree with a root (negative parent number) keeps one: when the branches
// held every root, the first root in list order stays (a kept node's parent
// is never deleted, so the tree stays whole).
// Inputs:  nt      the tree, by value (the caller's tree is not changed)
//          run     where the text goes; without it, the default sink
// Outputs: result  nodes: the kept nodes, unchanged, in list order;
//                  node_index: rebuilt for them; other fields untouched
// Returns: true
bool prune_branch(NeuronTree nt, NeuronTree& result);

// The same, also handing back the diameter estimate that it printed.
// Outputs: result    as above
//          diameter  the estimate the threshold was taken from
// Returns: true
bool prune_branch(NeuronTree nt, NeuronTree& result, double& diameter, morph::RunContext& run);
bool prune_branch(NeuronTree nt, NeuronTree& result, double& diameter);

// The same with another share of the diameter in place of kPruneShare (the
// same strict comparison: a branch of exactly share times the diameter stays;
// a share of 0 keeps every branch).
bool prune_branch(NeuronTree nt, NeuronTree& result, double& diameter, double share, morph::RunContext& run);

// Writes the nodes as SWC lines ("%d %d %.2f %.2f %.2f %.2f %d") after the
// header "##n,type,x,y,z,radius,parent"; an existing file is replaced only
// by a complete one.
// Inputs:  list      the nodes, in the order written
//          filename  the file name's bytes
//          run       takes the messages; without it, the default sink
// Returns: false, with the message "ERROR: <name>: failed to open file to
//          write!" (or "... failed to write file!" for a failed write or
//          close), when the file was not written completely
bool write_nodes_swc(const QList<NeuronSWC>& list, const char* filename, morph::RunContext& run);
bool write_nodes_swc(const QList<NeuronSWC>& list, const char* filename);

} // namespace morph

#endif
