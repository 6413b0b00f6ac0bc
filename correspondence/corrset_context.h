// Comparison of distance contexts: every context of one set scored against
// every context of the other.
#ifndef CORRESPONDENCE_CORRSET_CONTEXT_H
#define CORRESPONDENCE_CORRSET_CONTEXT_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

// Scores every distance context of A against every one of B: the A curve
// resampled at the nB ranks of B by the nearest sample (rounded half up),
// squared differences summed. Lower is more alike.
// Inputs:  arr_dismatrix_A  nA x nA, rows ascending contexts;
//          arr_dismatrix_B  nB x nB, likewise (every row must be full length)
// Outputs: arr_simmatrix  nA x nB (reused when of that shape, else rebuilt,
//          with a "WARNING: " line when it was not empty)
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
bool q_compare_context_nn(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                          ValueMatrix& arr_simmatrix);

// As q_compare_context_nn, with the A curve interpolated linearly between
// its two neighbouring samples.
bool q_compare_context_linear(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                              ValueMatrix& arr_simmatrix);

// Scores contexts by their raw value histograms: n_bin bins of equal width up
// to the largest distance of both inputs; score = sum of squared count
// differences.
// Inputs:  as q_compare_context_nn; n_bin  bin count, at least 1
// Outputs: arr_simmatrix  nA x nB
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
//          or n_bin below 1 (the output is then untouched)
bool q_compare_context_histogram(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, int n_bin,
                                 ValueMatrix& arr_simmatrix);

// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool q_compare_context_nn(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                          ValueMatrix& arr_simmatrix, morph::RunContext& run);
bool q_compare_context_linear(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                              ValueMatrix& arr_simmatrix, morph::RunContext& run);
bool q_compare_context_histogram(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, int n_bin,
                                 ValueMatrix& arr_simmatrix, morph::RunContext& run);

#endif
