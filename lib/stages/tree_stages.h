// The tree stages as one entry point each (prune, resample, align, the whole
// pre-processing), with the limits and refusals every front end shares: the
// pruning and pre-processing programs and the Python module only adapt them.
#ifndef STAGES_TREE_STAGES_H
#define STAGES_TREE_STAGES_H

#include "morphology/morphfiles.h"
#include "stages/prune_branch.h"
#include "support/run_context.h"

namespace morph
{

// The pre-processing program's resampling step when none is given.
constexpr double kDefaultResampleStep = 2.0;
// The stage a refused resampling step is recorded under: an option error for
// a program, not a fault of its input.
constexpr Stage kStepStage = Stage::resampling_step;
// The same for a refused pruning threshold.
constexpr Stage kThresholdStage = Stage::pruning_threshold;

// What a user may set of the pruning, the resampling and the alignment; the
// defaults are the programs' behaviour without options.
struct TreeStageSettings {
    // A terminal branch shorter than this share of the diameter is deleted
    // (0 <= share < 1). 5 % deletes whole arbors of bushy neurons, such as
    // the terminal arbors of insect neurons; 0 keeps every branch.
    double prune_share = kPruneShare;
    // The resampling step, in the file's units (> 0).
    double step = kDefaultResampleStep;
    // Negate the third principal axis when the frame would reflect, so that
    // the aligned tree is a rotation of the input rather than a mirror image.
    bool keep_handedness = false;
};

// Refuses a pruning share that is NaN, below 0 or not below 1 (a share of 1
// or more would delete every terminal branch of a chain as long as the tree).
// Outputs: run  an "ERROR: ..." line and the failure (stage kThresholdStage)
// Returns: false when refused
bool prune_share_usable(double share, RunContext& run);

// Reads a pruning share given as text (a program's --threshold): one number
// that prune_share_usable accepts.
// Outputs: share  the number (untouched when refused)
//          run    an "ERROR: ..." line and the failure (stage kThresholdStage)
// Returns: false when refused
bool read_prune_share(const char* text, double& share, RunContext& run);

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

// Deletes the terminal branches shorter than share (kPruneShare: 5 %) of the
// diameter.
// Inputs:  tree; name  the tree's name in messages; share  as prune_share_usable
// Outputs: kept  the kept nodes; diameter  the estimate
// Returns: false when the share is refused, when the run was cancelled, or,
//          with an "ERROR: ..." line, when the kept tree would hold a node that
//          is its own parent or would lose every root the tree had
//          (may_write_tree)
bool prune_tree(const NeuronTree& tree, const char* name, double share, NeuronTree& kept, double& diameter,
                RunContext& run);

// Resamples every unbranched stretch at step.
// Inputs:  tree; name  how a refusal names it; step
// Outputs: out  the resampled tree
//          run  the failure: a NaN or infinite position (stage "input
//               check"), a step resample_step_usable refuses, a cancel
// Returns: false when refused
bool resample_tree(const NeuronTree& tree, const char* name, double step, NeuronTree& out, RunContext& run);

// Centres the tree and rotates it onto its principal axes.
// Inputs:  tree; name  how a refusal names it
//          keep_handedness  negate the third axis of a reflecting frame
// Outputs: out  the aligned tree
//          run  the failure: a NaN or infinite position, an aligned
//               coordinate beyond the float range ("output check"), a cancel
// Returns: false when refused
bool align_tree(const NeuronTree& tree, const char* name, bool keep_handedness, NeuronTree& out, RunContext& run);

// The pre-processing: prune, resample at the step, align, each announced by a
// progress line; a tree that cannot be brought into form is refused with an
// "ERROR: ..." line (naming the input, for a position that is NaN or
// infinite) before anything is written.
// Inputs:  tree; name  how the messages name the input; settings
// Outputs: out  the aligned tree; run  as the stages above
// Returns: false when refused
bool preprocess_tree(const NeuronTree& tree, const char* name, const TreeStageSettings& settings, NeuronTree& out,
                     RunContext& run);

} // namespace morph

#endif
