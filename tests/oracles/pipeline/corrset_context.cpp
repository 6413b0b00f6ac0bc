/*
 * Scores each distance context of one set against each of the other, by resampled curves or by
 * histograms. The three comparisons that take a run share one order: check the inputs, shape the
 * output matrix, then fill it, so a refused input leaves the output untouched. The nearest and
 * linear forms differ only in a flag given to score_contexts, while the histogram form first
 * counts the values of both sets into bins of a common width. The overloads without a run forward
 * with a local one.
 */
#include "tests/oracles/pipeline/corrset_context.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_context_scores.h"
#include "support/parallel.h"

#include <cmath>

namespace
{

using morph::all_rows_have;

// Shapes the output of a comparison to n_a x n_b, zeroed when it must be rebuilt.
void shape_simmatrix(size_t n_a, size_t n_b, morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    // An empty matrix is the normal first use and brings no warning. One that already has the
    // right shape keeps its old values here; only a rebuilt one starts at zero.
    if (arr_simmatrix.empty()) {
        arr_simmatrix.assign(n_a, std::vector<double>(n_b, 0.0));
    } else if (arr_simmatrix.size() != n_a || !all_rows_have(arr_simmatrix, n_b)) {
        morph::warn(run, "WARNING: arr_simmatrix is not empty, and has wrong size, original data will be deleted! \n");
        arr_simmatrix.assign(n_a, std::vector<double>(n_b, 0.0));
    }
}

// Bin counts of every context (row) of a matrix, n_bin per row.
std::vector<int> all_bin_counts(const morph::ValueMatrix& contexts, double w, int n_bin, int threads)
{
    // The counts lie in one flat array, row i starting at i * nb: with 10 bins, row 3 fills
    // entries 30 to 39. The rows do not overlap, so the threads can write without a lock.
    const size_t nb = static_cast<size_t>(n_bin);
    std::vector<int> counts(contexts.size() * nb, 0);
    morph::parallel_for(threads, contexts.size(), contexts.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) morph::histogram_counts(contexts[i], w, n_bin, &counts[i * nb]);
    });
    return counts;
}

} // namespace

bool compare_contexts_nearest(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                              morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    if (!morph::check_context_inputs(distances_a, distances_b, run)) return false;
    shape_simmatrix(distances_a.size(), distances_b.size(), arr_simmatrix, run);
    morph::score_contexts(distances_a, distances_b, false, nullptr, run.threads, arr_simmatrix);
    return true;
}

bool compare_contexts_linear(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                             morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    if (!morph::check_context_inputs(distances_a, distances_b, run)) return false;
    shape_simmatrix(distances_a.size(), distances_b.size(), arr_simmatrix, run);
    morph::score_contexts(distances_a, distances_b, true, nullptr, run.threads, arr_simmatrix);
    return true;
}

bool compare_contexts_histogram(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b, int n_bin,
                                morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    if (!morph::check_context_inputs(distances_a, distances_b, run)) return false;
    // Tested before the output is shaped and before the division by n_bin below.
    if (n_bin < 1) {
        morph::complain(run, "ERROR: n_bin should > 0! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::context_comparison);
        return false;
    }
    const size_t n_a = distances_a.size(), n_b = distances_b.size();
    shape_simmatrix(n_a, n_b, arr_simmatrix, run);

    // The maximum runs over both sets so that a given bin covers the same distances in each. A NaN
    // fails the comparison and so never becomes the maximum.
    double c = 0;
    for (const morph::ValueMatrix* m : {&distances_a, &distances_b})
        for (const auto& row : *m)
            for (double x : row)
                if (x > c) c = x;
    // With a largest distance of 6 and 3 bins, each bin is 2 wide.
    const double w = c / n_bin;

    // Each context's histogram once; the integer sums do not depend on order.
    const size_t nb = static_cast<size_t>(n_bin);
    const std::vector<int> count_a = all_bin_counts(distances_a, w, n_bin, run.threads);
    std::vector<int> count_b;
    morph::bin_major_counts(distances_b, w, n_bin, count_b, run.threads);
    // Each pass takes one row of A's counts against the whole of count_b and writes only row i of
    // the output. The rows must already hold n_b entries, which shape_simmatrix ensured, because
    // the scores go in through a raw pointer.
    morph::parallel_for(run.threads, n_a, n_b * nb, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            morph::histogram_scores(&count_a[i * nb], count_b, n_b, nb, n_a, n_b, arr_simmatrix[i].data());
    });
    return true;
}

// The local run ends with the call, so a failure recorded in it is lost and the caller learns of
// it only through the returned false and the printed message.
bool compare_contexts_nearest(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                              morph::ValueMatrix& arr_simmatrix)
{
    morph::RunContext run;
    return compare_contexts_nearest(distances_a, distances_b, arr_simmatrix, run);
}

bool compare_contexts_linear(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                             morph::ValueMatrix& arr_simmatrix)
{
    morph::RunContext run;
    return compare_contexts_linear(distances_a, distances_b, arr_simmatrix, run);
}

bool compare_contexts_histogram(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b, int n_bin,
                                morph::ValueMatrix& arr_simmatrix)
{
    morph::RunContext run;
    return compare_contexts_histogram(distances_a, distances_b, n_bin, arr_simmatrix, run);
}
