// Comparison of distance contexts: every context of one set scored against
// every context of the other.
#ifndef TESTS_ORACLES_PIPELINE_CORRSET_CONTEXT_H
#define TESTS_ORACLES_PIPELINE_CORRSET_CONTEXT_H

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
bool compare_contexts_nearest(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                              morph::ValueMatrix& arr_simmatrix);

// As compare_contexts_nearest, with the A curve interpolated linearly between
// its two neighbouring samples.
bool compare_contexts_linear(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                             morph::ValueMatrix& arr_simmatrix);

// Scores contexts by their raw value histograms: n_bin bins of equal width up
// to the largest distance of both inputs; score = sum of squared count
// differences.
// Inputs:  as compare_contexts_nearest; n_bin  bin count, at least 1
// Outputs: arr_simmatrix  nA x nB
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
//          or n_bin below 1 (the output is then untouched)
bool compare_contexts_histogram(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                                int n_bin, morph::ValueMatrix& arr_simmatrix);

// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool compare_contexts_nearest(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                              morph::ValueMatrix& arr_simmatrix, morph::RunContext& run);
bool compare_contexts_linear(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                             morph::ValueMatrix& arr_simmatrix, morph::RunContext& run);
bool compare_contexts_histogram(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                                int n_bin, morph::ValueMatrix& arr_simmatrix, morph::RunContext& run);

#endif
