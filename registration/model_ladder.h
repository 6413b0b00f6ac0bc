// One start refined through widening models: rigid, then similarity, then
// the model asked for, each from the last, so that a free scale only ever
// adjusts a fit that the rigid one has found.
#ifndef REGISTRATION_MODEL_LADDER_H
#define REGISTRATION_MODEL_LADDER_H

#include "correspondence/corrset_types.h"
#include "correspondence/model_fit.h"
#include "registration/alignment_score.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <vector>

namespace morph
{

// The two trees of a registration.
struct TreePair {
    const PointSet& fixed;
    const std::vector<int>& fixed_parents; // each node's parent index or -1; or empty
    const PointSet& moving;
    const std::vector<int>& moving_parents;
};

// A wider rung whose mean scale falls below this share of the narrower
// one's shrinks the tree; it must match it (a good verdict) to be kept.
constexpr double kShrinkRefused = 0.9;

struct LadderSettings {
    ModelChoice model; // the widest rung, and whether the rungs may mirror
    // The rigid rung keeps the start's mean scale; false (a rigid request):
    // scale 1.
    bool keep_start_scale = true;
};

struct LadderResult {
    NEWMAT::Matrix matrix = NEWMAT::Matrix(4, 4); // moving -> fixed, of the kept rung
    AlignmentScore score;                        // of the kept rung, on the whole trees
    Model rung = Model::rigid;                   // the kept rung's model
    int rounds = 0;                              // refitting rounds of every rung
    bool refused_shrink = false;                 // a wider rung shrank the tree without matching it
};

// The start scored on the whole trees.
// Inputs:  trees; matrix  4x4, moving -> fixed
AlignmentScore score_matrix(const TreePair& trees, const NEWMAT::Matrix& matrix);

// Refines a start through the ladder with the trimmed ICP. The rigid rung
// starts from the nearest orthogonal map of the start (its rotation, or
// reflection, and mean scale, the image of the moving centroid kept) and
// fits at that fixed scale; each wider rung starts from the rung before and
// replaces it only when it scores higher, and not when it shrinks the tree
// below kShrinkRefused of the narrower scale without a good verdict.
// Inputs:  trees; start  4x4, finite; settings
//          run    the refinements' lines go through its sink
//          fit_on  the trees the ICP pairs (the whole trees, or samples of
//                  them); the scores are always on `trees`
// Outputs: result
// Returns: false when the start has no orthogonal part (not finite)
bool refine_through_ladder(const TreePair& trees, const TreePair& fit_on, const NEWMAT::Matrix& start,
                           const LadderSettings& settings, RunContext& run, LadderResult& result);

} // namespace morph

#endif
