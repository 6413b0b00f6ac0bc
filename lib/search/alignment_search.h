// The registration's search under refinement: RANSAC's best few distinct
// transforms and, when none of them is judged good, the principal-axis
// starts, each refined through the model ladder; the placement cost
// chooses, and a good verdict of the whole-tree score ends the search; on
// small trees one-to-one node pairs polish the tries and choose.
#ifndef SEARCH_ALIGNMENT_SEARCH_H
#define SEARCH_ALIGNMENT_SEARCH_H

#include "search/model_ladder.h"
#include "search/placement_choice.h"

#include <string>

namespace morph
{

// What the search tried, and what won.
struct SearchSummary {
    bool ran = false;
    int hypotheses = 0;    // RANSAC transforms refined
    int global_starts = 0; // principal-axis starts refined
    bool mirrored = false; // the global starts include mirror images
    std::string winner;    // "ransac N" or "start N" (1-based, in the order tried)
    Model rung = Model::rigid;
    bool refused_shrink = false;                    // the winner's wider rung shrank the tree without matching it
    int rounds = 0;                                 // the winner's refitting rounds
    bool hit_round_cap = false;                     // the winner's kept refinement stopped at its round cap
    double overlap_moving = -1, overlap_fixed = -1; // the winner's shares with a counterpart (-1: unrefined)
    bool direct = false;                            // the winner is the model asked for straight from its start
    double cost = 0;                                // the winner's placement cost
    double score = 0;                               // the verdict's score of the winner
    bool assigned = false;                          // small trees: every try polished by assigned pairs
    double assignment_cost = 0;                     // the winner's, when assigned
    bool good = false;
    bool local = false; // refined from the input placement only
    // The both-way median cable distance as read and as placed (-1: not
    // measured); kept_input: the winner left the trees farther apart than
    // they were read, so the input placement won instead.
    double apart_input = -1, apart_result = -1;
    bool kept_input = false;
    // A second placement as good as the winner: the verdict cannot call the
    // result good.
    bool ambiguous = false;
    Ambiguity ambiguity;
};

// The input placement is a try like the others; larger trees rank their
// tries by the verdict's agreement (both trees' cable, both ways), which
// holds for two tracings of one shape where the nearest-node cost need not;
// the winner's twins are weighed for a second placement as good as it; and
// a winner farther apart than the trees were read gives way to the input.
// Inputs:  trees  the whole trees; hypotheses  RANSAC's transforms (moving ->
//          fixed), best first, possibly none (the matching found too few
//          pairs); model  the model asked for; local  refine from the input
//          placement only (no hypothesis, start or twin; turns of at most
//          kLocalTurnDeg)
//          run    the first hypothesis's refinement and a line per try go
//                 through its sink
// Outputs: matrix   the winner (left as it was when nothing could be tried)
//          summary
// Returns: false when no hypothesis or start could be refined
bool search_alignment(const TreePair& trees, const std::vector<NEWMAT::Matrix>& hypotheses, const ModelChoice& model,
                      bool local, RunContext& run, NEWMAT::Matrix& matrix, SearchSummary& summary);

} // namespace morph

#endif
