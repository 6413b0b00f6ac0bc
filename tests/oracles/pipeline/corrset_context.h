// Comparison of distance contexts: every context of one set scored against
// every context of the other.
#ifndef TESTS_ORACLES_PIPELINE_CORRSET_CONTEXT_H
#define TESTS_ORACLES_PIPELINE_CORRSET_CONTEXT_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

// Scores every distance context of A against every one of B: the A curve
// resampled at the n_b ranks of B by the nearest sample (rounded half up),
// squared differences summed. Lower is more alike.
// Inputs:  distances_a  n_a x n_a, rows ascending contexts;
//          distances_b  n_b x n_b, likewise (every row must be full length)
// Outputs: arr_simmatrix  n_a x n_b (reused when of that shape, else rebuilt,
//          with a "WARNING: " line when it was not empty)
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
bool compare_contexts_nearest(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                              morph::ValueMatrix& arr_simmatrix);

// As compare_contexts_nearest, with the A curve interpolated linearly between
// its two neighbouring samples.
bool compare_contexts_linear(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                             morph::ValueMatrix& arr_simmatrix);

// Scores contexts by their raw value histograms: n_bin bins of equal width up
// to the largest distance of both inputs; score = sum of squared count
// differences.
// Inputs:  as compare_contexts_nearest; n_bin  bin count, at least 1
// Outputs: arr_simmatrix  n_a x n_b
// Returns: false, with "ERROR: ..." on standard error, on a non-square input
//          or n_bin below 1 (the output is then untouched)
bool compare_contexts_histogram(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b, int n_bin,
                                morph::ValueMatrix& arr_simmatrix);

// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool compare_contexts_nearest(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                              morph::ValueMatrix& arr_simmatrix, morph::RunContext& run);
bool compare_contexts_linear(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                             morph::ValueMatrix& arr_simmatrix, morph::RunContext& run);
bool compare_contexts_histogram(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b, int n_bin,
                                morph::ValueMatrix& arr_simmatrix, morph::RunContext& run);

#endif
