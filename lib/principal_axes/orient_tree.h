// Rotation of a tree into its principal-axis frame.
#ifndef PRINCIPAL_AXES_ORIENT_TREE_H
#define PRINCIPAL_AXES_ORIENT_TREE_H

#include "morphology/morph_records.h"
#include "support/run_context.h"

namespace morph
{

// Centres the node positions on their mean and rotates them onto the principal
// axes of their sample covariance (x along the largest spread). Orthogonal, may
// reflect; axis signs are the eigen-solver's. Prints "size=%d\n" and "PCA done"
// as progress. A single node is placed at the centre (0, 0, 0).
// Inputs:  nt  the tree (a copy; the caller's tree is not changed)
//          run  where the text goes; without it, the default sink
// Outputs: none
// Returns: a full copy of nt in which only x, y, z of each node are replaced
NeuronTree orient_tree(NeuronTree nt, morph::RunContext& run);
NeuronTree orient_tree(NeuronTree nt);

// The same, and with keep_handedness a frame that would reflect (axes of
// determinant below 0) has its third axis negated, so that the result is a
// rotation of the input; without it the result is the one above.
NeuronTree orient_tree(NeuronTree nt, bool keep_handedness, morph::RunContext& run);

} // namespace morph

#endif
