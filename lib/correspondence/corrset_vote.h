// Ranked voting on a similarity matrix.
#ifndef CORRESPONDENCE_CORRSET_VOTE_H
#define CORRESPONDENCE_CORRSET_VOTE_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

namespace morph
{

// Casts ranked votes: the 5 best columns of each row and the 5 best rows of
// each column get 5w, 4w, 3w, 2w, w (ranked as sort_rows ranks them, taking
// only the first 5 selection steps of each row and column).
// Inputs:  arr_simmatrix  R x C scores, lower is better; n_voteunit  w
// Outputs: arr_votematrix  votes added (created zeroed when empty or of
//          another shape)
// Returns: false, with "ERROR: ..." on standard error, on an empty or ragged
//          matrix
// With fewer than 5 rows (columns) only the ranks that exist vote.
bool vote_similarity_matrix(const ValueMatrix& arr_simmatrix, int n_voteunit, ValueMatrix& arr_votematrix);
// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool vote_similarity_matrix(const ValueMatrix& arr_simmatrix, int n_voteunit, ValueMatrix& arr_votematrix,
                            morph::RunContext& run);

} // namespace morph

#endif
