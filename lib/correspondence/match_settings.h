// What one matching of two point sets is asked to do: which context
// comparisons vote, how RANSAC searches, and whether it runs at all.
#ifndef CORRESPONDENCE_MATCH_SETTINGS_H
#define CORRESPONDENCE_MATCH_SETTINGS_H

#include "correspondence/corrset_streamed_vote.h"
#include "correspondence/model_fit.h"

namespace morph
{

// The registration's settings: bins of the histogram comparison and
// iterations of RANSAC (each fits a sample of 5 pairs).
constexpr int kHistogramBins = 10;
constexpr int kRansacIterations = 2000;

// What follows the initial matching.
enum class MatchRefinement {
    none,   // the initial matching is the result; no transform
    affine, // RANSAC's transform of the model, and B carried into A's frame
};

struct MatchSettings {
    // The nearest-neighbour, linear and histogram comparisons of the distance
    // contexts, each voting when on, and the histogram's bins (more than 1).
    ContextVoters voters = {true, true, true, kHistogramBins};
    int ransac_iterations = kRansacIterations; // more than 0
    ModelChoice model;
    MatchRefinement refinement = MatchRefinement::affine;
    // RANSAC's best few distinct transforms to keep beside its result (the
    // refinement's hypotheses); 0: none.
    int n_hypotheses = 0;
};

} // namespace morph

#endif
