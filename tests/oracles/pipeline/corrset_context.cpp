#include "tests/oracles/pipeline/corrset_context.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_context_scores.h"
#include "support/parallel.h"

#include <cmath>

namespace
{

using morph::all_rows_have;

// Shapes the output of a comparison to nA x nB, zeroed when it must be rebuilt.
void shape_simmatrix(size_t nA, size_t nB, morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    if (arr_simmatrix.empty()) {
        arr_simmatrix.assign(nA, std::vector<double>(nB, 0.0));
    } else if (arr_simmatrix.size() != nA || !all_rows_have(arr_simmatrix, nB)) {
        morph::warn(run, "WARNING: arr_simmatrix is not empty, and has wrong size, original data will be deleted! \n");
        arr_simmatrix.assign(nA, std::vector<double>(nB, 0.0));
    }
}

// Bin counts of every context (row) of a matrix, n_bin per row.
std::vector<int> all_bin_counts(const morph::ValueMatrix& contexts, double w, int n_bin, int threads)
{
    const size_t nb = static_cast<size_t>(n_bin);
    std::vector<int> counts(contexts.size() * nb, 0);
    morph::parallel_for(threads, contexts.size(), contexts.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) morph::histogram_counts(contexts[i], w, n_bin, &counts[i * nb]);
    });
    return counts;
}

} // namespace

bool compare_contexts_nearest(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                              morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    if (!morph::check_context_inputs(arr_dismatrix_A, arr_dismatrix_B, run)) return false;
    shape_simmatrix(arr_dismatrix_A.size(), arr_dismatrix_B.size(), arr_simmatrix, run);
    morph::score_contexts(arr_dismatrix_A, arr_dismatrix_B, false, nullptr, run.threads, arr_simmatrix);
    return true;
}

bool compare_contexts_linear(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                             morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    if (!morph::check_context_inputs(arr_dismatrix_A, arr_dismatrix_B, run)) return false;
    shape_simmatrix(arr_dismatrix_A.size(), arr_dismatrix_B.size(), arr_simmatrix, run);
    morph::score_contexts(arr_dismatrix_A, arr_dismatrix_B, true, nullptr, run.threads, arr_simmatrix);
    return true;
}

bool compare_contexts_histogram(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                                int n_bin, morph::ValueMatrix& arr_simmatrix, morph::RunContext& run)
{
    if (!morph::check_context_inputs(arr_dismatrix_A, arr_dismatrix_B, run)) return false;
    if (n_bin < 1) {
        morph::complain(run, "ERROR: n_bin should > 0! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::context_comparison);
        return false;
    }
    const size_t nA = arr_dismatrix_A.size(), nB = arr_dismatrix_B.size();
    shape_simmatrix(nA, nB, arr_simmatrix, run);

    double c = 0;
    for (const morph::ValueMatrix* m : {&arr_dismatrix_A, &arr_dismatrix_B})
        for (const auto& row : *m)
            for (double x : row)
                if (x > c) c = x;
    const double w = c / n_bin;

    // Each context's histogram once; the integer sums do not depend on order.
    const size_t nb = static_cast<size_t>(n_bin);
    const std::vector<int> count_A = all_bin_counts(arr_dismatrix_A, w, n_bin, run.threads);
    std::vector<int> count_B;
    morph::bin_major_counts(arr_dismatrix_B, w, n_bin, count_B, run.threads);
    morph::parallel_for(run.threads, nA, nB * nb, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            morph::histogram_scores(&count_A[i * nb], count_B, nB, nb, nA, nB, arr_simmatrix[i].data());
    });
    return true;
}

bool compare_contexts_nearest(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                              morph::ValueMatrix& arr_simmatrix)
{
    morph::RunContext run;
    return compare_contexts_nearest(arr_dismatrix_A, arr_dismatrix_B, arr_simmatrix, run);
}

bool compare_contexts_linear(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                             morph::ValueMatrix& arr_simmatrix)
{
    morph::RunContext run;
    return compare_contexts_linear(arr_dismatrix_A, arr_dismatrix_B, arr_simmatrix, run);
}

bool compare_contexts_histogram(const morph::ValueMatrix& arr_dismatrix_A, const morph::ValueMatrix& arr_dismatrix_B,
                                int n_bin, morph::ValueMatrix& arr_simmatrix)
{
    morph::RunContext run;
    return compare_contexts_histogram(arr_dismatrix_A, arr_dismatrix_B, n_bin, arr_simmatrix, run);
}
