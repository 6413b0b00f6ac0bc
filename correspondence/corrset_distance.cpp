/*
 * Builds n x n tables of pairwise point distances, either in point order or with each row sorted
 * into a context, where a column is a rank and no longer names a point. The q_ functions reject
 * empty input and report it through the run, while the morph helpers report nothing. Tables are
 * given their n rows before the parallel loop starts, so each worker fills its own rows without
 * locking.
 */
#include "correspondence/corrset_distance.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_sort.h"
#include "support/parallel.h"

#include <utility>

using morph::kSortStepsPerValue;

bool q_compute_dismatrix_euclidian(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix,
                                   morph::RunContext& run)
{
    // This check precedes any change to arr_dismatrix, so a failed call leaves the caller's old
    // matrix intact.
    if (vec_input.empty()) {
        morph::complain(run, "ERROR: q_compute_dismatrix_euclidian: Input array is null! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::distance_matrix);
        return false;
    }
    if (!arr_dismatrix.empty()) {
        morph::warn(
            run,
            "WARNING: q_compute_dismatrix_euclidian: arr_dismatrix is not empty, original data will be deleted! \n");
        arr_dismatrix.clear();
    }
    const size_t n = vec_input.size();
    // The -1 fill is a placeholder: the loop below overwrites every entry, the diagonal included.
    arr_dismatrix.assign(n, std::vector<double>(n, -1.0));
    morph::parallel_for(run.threads, n, n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            for (size_t j = 0; j < n; j++) arr_dismatrix[i][j] = morph::point_distance(vec_input, i, j);
    });
    return true;
}

bool q_compute_dismatrix(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix, morph::RunContext& run)
{
    if (vec_input.empty()) {
        morph::complain(run, "ERROR: q_compute_dismatrix: Input array is null! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::distance_matrix);
        return false;
    }
    const size_t n = vec_input.size();
    arr_dismatrix.clear();
    arr_dismatrix.assign(n, std::vector<double>(n, 0.0));
    // Only the sorted values are kept, so the index of the sort is not built.
    morph::parallel_for(run.threads, n, n * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            // For points at x = 0, 1 and 3, row 1 holds 1, 0, 4 here, squares and not distances,
            // before its sort.
            for (size_t j = 0; j < n; j++) arr_dismatrix[i][j] = morph::squared_distance(vec_input[i], vec_input[j]);
            q_sort1d_values(arr_dismatrix[i]);
        }
    });
    return true;
}

bool q_compute_dismatrix_euclidian(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix)
{
    // This context is local, so a failure recorded in it is lost on return and the caller sees
    // only the bool.
    morph::RunContext run;
    return q_compute_dismatrix_euclidian(std::move(vec_input), arr_dismatrix, run);
}

bool q_compute_dismatrix(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix)
{
    morph::RunContext run;
    return q_compute_dismatrix(std::move(vec_input), arr_dismatrix, run);
}

namespace morph
{

void sorted_rows(const ValueMatrix& arr_dismatrix, int threads, ValueMatrix& contexts)
{
    // This empties contexts before the rows are read, so it must not be the same matrix as
    // arr_dismatrix.
    contexts.assign(arr_dismatrix.size(), std::vector<double>());
    parallel_for(threads, arr_dismatrix.size(), arr_dismatrix.size() * kSortStepsPerValue,
                 [&](size_t begin, size_t end) {
                     for (size_t i = begin; i < end; i++) {
                         contexts[i] = arr_dismatrix[i];
                         q_sort1d_values(contexts[i]);
                     }
                 });
}

// Requires i < points.size(). The context includes the point's distance to itself, so it has n
// entries, not n - 1.
void euclidean_context(const PointSet& points, size_t i, std::vector<double>& context)
{
    const size_t n = points.size();
    context.resize(n);
    for (size_t j = 0; j < n; j++) context[j] = point_distance(points, i, j);
    q_sort1d_values(context);
}

// Gives the rows that sorted_rows would make from the point_distance matrix, without that matrix
// being held as well. No points give an empty result.
void euclidean_contexts(const PointSet& points, int threads, ValueMatrix& contexts)
{
    const size_t n = points.size();
    contexts.assign(n, std::vector<double>());
    parallel_for(threads, n, n * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) euclidean_context(points, i, contexts[i]);
    });
}

} // namespace morph
