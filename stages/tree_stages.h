// The tree stages as one entry point each (prune, resample, align, the whole
// pre-processing), with the limits and refusals every front end shares: the
// pruning and pre-processing programs and the Python module only adapt them.
#ifndef STAGES_TREE_STAGES_H
#define STAGES_TREE_STAGES_H

#include "morphology/morphfiles.h"
#include "support/run_context.h"

namespace morph
{

// The pre-processing program's resampling step when none is given.
constexpr double kDefaultResampleStep = 2.0;
// The stage a refused resampling step is recorded under: an option error for
// a program, not a fault of its input.
constexpr Stage kStepStage = Stage::resampling_step;

// True when every node position is finite and within the float range, so
// that it is written as a number.
bool positions_are_finite(const NeuronTree& tree);

// Most nodes a resampled tree may have: what half the memory budget holds,
// and never more than the 32-bit node numbers can count.
double max_resampled_nodes();

// Refuses a step that is not above 0 (NaN too: it would never finish) or
// whose resampled tree could exceed max_resampled_nodes, before any of it
// is allocated.
// Inputs:  tree  the tree to be resampled; step
// Outputs: run   an "ERROR: ..." line and the failure (stage kStepStage)
// Returns: false when refused
bool resample_step_usable(const NeuronTree& tree, double step, RunContext& run);

// Deletes the terminal branches shorter than 5 % of the diameter.
// Inputs:  tree; name  the tree's name in messages
// Outputs: kept  the kept nodes; diameter  the estimate
// Returns: false when the run was cancelled, or, with an "ERROR: ..." line,
//          when the kept tree would hold a node that is its own parent or
//          would lose every root the tree had (may_write_tree)
bool prune_tree(const NeuronTree& tree, const char* name, NeuronTree& kept, double& diameter, RunContext& run);

// Resamples every unbranched stretch at step.
// Inputs:  tree; name  how a refusal names it; step
// Outputs: out  the resampled tree
//          run  the failure: a NaN or infinite position (stage "input
//               check"), a step resample_step_usable refuses, a cancel
// Returns: false when refused
bool resample_tree(const NeuronTree& tree, const char* name, double step, NeuronTree& out, RunContext& run);

// Centres the tree and rotates it onto its principal axes.
// Inputs:  tree; name  how a refusal names it
// Outputs: out  the aligned tree
//          run  the failure: a NaN or infinite position, an aligned
//               coordinate beyond the float range ("output check"), a cancel
// Returns: false when refused
bool align_tree(const NeuronTree& tree, const char* name, NeuronTree& out, RunContext& run);

// The pre-processing: prune, resample at step, align, each announced by a
// progress line; a tree that cannot be brought into form is refused with an
// "ERROR: ..." line (naming the input, for a position that is NaN or
// infinite) before anything is written.
// Inputs:  tree; name  how the messages name the input; step
// Outputs: out  the aligned tree; run  as the stages above
// Returns: false when refused
bool preprocess_tree(const NeuronTree& tree, const char* name, double step, NeuronTree& out, RunContext& run);

} // namespace morph

#endif
