// One start refined through widening models: rigid, then similarity, then
// the model asked for, each from the last, so that a free scale only ever
// adjusts a fit that the rigid one has found; and the model asked for
// straight from the start, as a refinement without the ladder would.
#ifndef SEARCH_MODEL_LADDER_H
#define SEARCH_MODEL_LADDER_H

#include "correspondence/corrset_types.h"
#include "correspondence/kdtree.h"
#include "correspondence/model_fit.h"
#include "search/search_settings.h"
#include "support/run_context.h"
#include "verdict/alignment_score.h"

#include <newmat/newmat.h>

#include <atomic>
#include <vector>

namespace morph
{

// The two trees of a registration.
struct TreePair {
    const PointSet& fixed;
    const std::vector<int>& fixed_parents; // each node's parent index or -1; or empty
    const PointSet& moving;
    const std::vector<int>& moving_parents;
    // The fixed tree's half of the scores, prepared once (null: each score prepares it).
    const PreparedFixed* fixed_prepared = nullptr;
};

struct LadderSettings {
    ModelChoice model; // the widest rung, and whether the rungs may mirror
    // The rigid rung keeps the start's mean scale; false (a rigid request):
    // scale 1.
    bool keep_start_scale = true;
    // The kept rung gets the verdict's score (a coarse pass that only ranks
    // its starts by cost does without).
    bool score = true;
    // Large trees: samples of them, on which the rungs are decided and
    // weighed, so that only the winner is refined on every node; null: every
    // rung on fit_on.
    const TreePair* coarse = nullptr;
};

struct LadderResult {
    NEWMAT::Matrix matrix = NEWMAT::Matrix(4, 4);   // moving -> fixed, of the kept rung
    double cost = 0;                                // placement_cost of the kept rung
    AlignmentScore score;                           // the verdict's score of the kept rung, on the whole trees
    Model rung = Model::rigid;                      // the kept rung's model
    bool direct = false;                            // kept: the model asked for, straight from the start
    bool kept_start = false;                        // no refinement placed the tree better than its start
    int rounds = 0;                                 // refitting rounds of every rung
    bool refused_shrink = false;                    // a wider rung shrank the tree and was refused
    bool hit_round_cap = false;                     // the kept rung's refinement stopped at its round cap
    double overlap_moving = -1, overlap_fixed = -1; // the kept rung's shares with a counterpart (-1: the start)
};

// A map's mean scale: |det L|^(1/3) of its linear part L.
// Inputs:  m  at least 3 x 3
double mean_scale(const NEWMAT::Matrix& m);

// How far a placement leaves the moving tree from the fixed one, in the
// moving tree's own units: the upper quartile of the moved nodes' distances
// to their nearest fixed node, or of the fixed nodes' to their nearest moved
// node when that is lower (so that either tree may be the partial one), over
// the map's mean scale (|det|^(1/3)), so that shrinking the tree onto part of
// the other gains nothing. Lower is better.
// Inputs:  trees; fixed_tree  k-d tree of trees.fixed; matrix  moving -> fixed
//          threads  of the nearest-node searches (0: every core); the cost
//          is the same on any count
//          cancel  when set, the cost is left unfinished
// Returns: the cost (infinite when no node is finite, or when cancelled)
double placement_cost(const TreePair& trees, const KdTree& fixed_tree, const NEWMAT::Matrix& matrix, int threads = 1,
                      const std::atomic<bool>* cancel = nullptr);

// The k-d tree of the fixed tree's nodes: the prepared one, or one built in `own`.
const KdTree& fixed_nodes(const TreePair& trees, KdTree& own);

// The verdict's score of a placement on the whole trees.
// Inputs:  trees; matrix  4x4, moving -> fixed; threads  as score_alignment's
AlignmentScore score_matrix(const TreePair& trees, const NEWMAT::Matrix& matrix, int threads = 1);

// score_matrix of each matrix, the matrices scored at once on up to
// `threads` threads (0: every core); the scores are the same on any count.
// Once `cancel` is set the matrices not yet begun are left unscored (a
// cancelled run keeps no score).
// Outputs: scores  one per matrix, in their order
void score_matrices(const TreePair& trees, const std::vector<NEWMAT::Matrix>& matrices, int threads,
                    std::vector<AlignmentScore>& scores, const std::atomic<bool>* cancel = nullptr);

// Refines a start through the ladder with the trimmed ICP; the start itself
// is the first candidate. The rigid rung
// starts from the nearest orthogonal map of the start (its rotation, or
// reflection, and mean scale, the image of the moving centroid kept) and
// fits at that fixed scale; each wider rung starts from the kept one and
// replaces it only at a lower placement cost; last the model asked for is
// refined straight from the start, kept likewise, unless its rung above
// started from the start already. With settings.coarse the rungs run and
// are weighed on those samples, and only the rung kept there is refined on
// fit_on (from the start when none was), kept at a lower placement cost on
// the trees than the start's. The kept rung is scored (settings.score).
// Inputs:  trees; fit_on  the trees the ICP pairs (the whole trees, or
//          samples of them; the costs and the score are on `trees`)
//          start  4x4, finite; settings
//          run    the refinements' lines go through its sink
// Outputs: result
// Returns: false when the start has no orthogonal part (not finite)
bool refine_through_ladder(const TreePair& trees, const TreePair& fit_on, const NEWMAT::Matrix& start,
                           const LadderSettings& settings, RunContext& run, LadderResult& result);

} // namespace morph

#endif
