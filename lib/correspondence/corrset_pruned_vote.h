// Voting on the resampled-context scores without scoring the pairs no vote
// can go to.
#ifndef CORRESPONDENCE_CORRSET_PRUNED_VOTE_H
#define CORRESPONDENCE_CORRSET_PRUNED_VOTE_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <cstddef>
#include <vector>

namespace morph
{

// Votes the scores of compare_contexts_nearest (b_linear false) or
// compare_contexts_linear into arr_votematrix with vote unit 1, with exactly
// the votes of vote_similarity_matrix on the full matrix, but scores only the pairs
// that a vote may go to: a pair whose partial sum already exceeds a bound of
// its row's and of its column's fifth-ranked score is left at +infinity.
// Without NaN or infinite context values (where nothing is left out).
// Inputs:  distances_a, distances_b  as compare_contexts_nearest
// Outputs: arr_votematrix  as vote_similarity_matrix (votes added)
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
// Peak memory: one n_a x n_b matrix beyond the inputs and the votes.
bool vote_contexts_resampled(const ValueMatrix& distances_a, const ValueMatrix& distances_b, bool b_linear,
                             ValueMatrix& arr_votematrix);

// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool vote_contexts_resampled(const ValueMatrix& distances_a, const ValueMatrix& distances_b, bool b_linear,
                             ValueMatrix& arr_votematrix, morph::RunContext& run);

// The scores of kSeedPairs pairs (ra[c], b[c]) of n ranks, each summed in
// rank order as the blocked kernel sums it.
// Outputs: out  kSeedPairs scores
void seed_scores(const double* const* ra, const double* const* b, size_t n, double* out);

} // namespace morph

#endif
