// The last check before a stage's tree is written: a tree file whose node is
// its own parent, or that lost every root the input had, reads as a cycle or
// as a tree without a start, so it is refused instead.
#ifndef STAGES_WRITTEN_TREE_H
#define STAGES_WRITTEN_TREE_H

#include "morphology/morphfiles.h"
#include "support/run_context.h"

#include <string>

namespace morph
{

// How the written nodes' numbers relate to the input's.
enum class Numbering {
    kept,       // the written nodes are input nodes (pruning)
    renumbered, // the written nodes are new, numbered 1..N (resampling)
};

// Says what is wrong with writing written for the tree input.
// Inputs:  input      the nodes as read
//          written    the nodes about to be written
//          numbering  whether written carries the input's numbers
// Outputs: none
// Returns: "" when written may be written; otherwise the fault, naming the
//          nodes by their input numbers ("node 2 would be written as its own
//          parent", "the tree would lose its root 1")
std::string written_tree_fault(const QList<NeuronSWC>& input, const QList<NeuronSWC>& written, Numbering numbering);

// The same, reported: one line "ERROR: <input_name>: <fault>; nothing is
// written." through the run's messages, the run failed on its input.
// Returns: true when written may be written
bool may_write_tree(const QList<NeuronSWC>& input, const QList<NeuronSWC>& written, Numbering numbering,
                    const char* input_name, morph::RunContext& run);

} // namespace morph

#endif
