/*
 * Builds distance matrices of a point set and, for each point, the ascending list of its distances
 * to the whole set, called its context. Contexts can also be kept as orders: start_context_orders
 * sizes the storage, sorted_context_order records row i, and only then can context_from_order
 * rebuild that row from the stored coordinates. The parallel loops size the outer container first
 * and each range writes only its own rows, so disjoint ranges share no output.
 */
#include "correspondence/corrset_distance.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_sort.h"
#include "support/parallel.h"
#include "support/simd.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace morph
{

using morph::kSortStepsPerValue;

bool euclidean_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix, morph::RunContext& run)
{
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
    arr_dismatrix.assign(n, std::vector<double>(n, -1.0));
    morph::parallel_for(run.threads, n, n, [&](size_t begin, size_t end) {
        // Both (i, j) and (j, i) are computed instead of mirrored, so a range never writes a row
        // outside begin .. end-1.
        for (size_t i = begin; i < end; i++)
            for (size_t j = 0; j < n; j++) arr_dismatrix[i][j] = morph::point_distance(vec_input, i, j);
    });
    return true;
}

bool sorted_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix, morph::RunContext& run)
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
            // Squared distances order like straight ones, so no root is taken: points at x = 0, 3,
            // 1 give row 0 as 0, 9, 1, sorted to 0, 1, 9.
            for (size_t j = 0; j < n; j++) arr_dismatrix[i][j] = morph::squared_distance(vec_input[i], vec_input[j]);
            sorted_values(arr_dismatrix[i]);
        }
    });
    return true;
}

bool euclidean_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix)
{
    morph::RunContext run;
    return euclidean_distance_matrix(std::move(vec_input), arr_dismatrix, run);
}

bool sorted_distance_matrix(std::vector<MatchPoint> vec_input, ValueMatrix& arr_dismatrix)
{
    morph::RunContext run;
    return sorted_distance_matrix(std::move(vec_input), arr_dismatrix, run);
}

void sorted_rows(const ValueMatrix& arr_dismatrix, int threads, ValueMatrix& contexts)
{
    // contexts must be a different object from arr_dismatrix, because this assignment empties
    // every row before the copies are read.
    contexts.assign(arr_dismatrix.size(), std::vector<double>());
    parallel_for(threads, arr_dismatrix.size(), arr_dismatrix.size() * kSortStepsPerValue,
                 [&](size_t begin, size_t end) {
                     for (size_t i = begin; i < end; i++) {
                         contexts[i] = arr_dismatrix[i];
                         sorted_values(contexts[i]);
                     }
                 });
}

void euclidean_context(const PointSet& points, size_t i, std::vector<double>& context)
{
    const size_t n = points.size();
    context.resize(n);
    for (size_t j = 0; j < n; j++) context[j] = point_distance(points, i, j);
    sorted_values(context);
}

void euclidean_contexts(const PointSet& points, int threads, ValueMatrix& contexts)
{
    const size_t n = points.size();
    contexts.assign(n, std::vector<double>());
    parallel_for(threads, n, n * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) euclidean_context(points, i, contexts[i]);
    });
}

namespace
{

// For non-negative doubles the bit patterns, compared as unsigned integers, order as the values
// do: 1.0 is 0x3FF0000000000000 and 2.0 is 0x4000000000000000.
uint64_t value_bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

} // namespace

double context_orders_bytes(size_t n)
{
    // 65,536 points still fit 16 bits because the largest index is 65,535. So n = 1,000 gives
    // 2,000,000 bytes, while 65,537 points take four bytes per entry. The product is formed in
    // double, where n * n cannot wrap.
    const double entry = n <= std::numeric_limits<uint16_t>::max() + size_t{1} ? sizeof(uint16_t) : sizeof(uint32_t);
    return static_cast<double>(n) * static_cast<double>(n) * entry;
}

void start_context_orders(const PointSet& points, ContextOrders& orders)
{
    const size_t n = points.size();
    orders.n = n;
    // Both are cleared because later code picks the width by narrow.empty(): a narrow left from an
    // earlier, smaller set would be read in place of wide. The size test below must match the one
    // in context_orders_bytes.
    orders.narrow.clear();
    orders.wide.clear();
    if (n <= std::numeric_limits<uint16_t>::max() + size_t{1})
        orders.narrow.assign(n * n, 0);
    else
        orders.wide.assign(n * n, 0);
    orders.x.resize(n);
    orders.y.resize(n);
    orders.z.resize(n);
    for (size_t m = 0; m < n; m++) {
        orders.x[m] = points[m].x;
        orders.y[m] = points[m].y;
        orders.z[m] = points[m].z;
    }
}

void sorted_context_order(const PointSet& points, size_t i, ContextOrders& orders, std::vector<double>& context)
{
    const size_t n = points.size();
    // (bits, point), sorted: each run of equal bits hands out its points in turn.
    std::vector<std::pair<uint64_t, uint32_t>> keys(n);
    bool has_nan = false;
    for (size_t m = 0; m < n; m++) {
        const double d = point_distance(points, i, m);
        if (std::isnan(d)) has_nan = true;
        keys[m] = {value_bits(d), static_cast<uint32_t>(m)};
    }
    sort_keyed_positions(keys);
    std::vector<size_t> point(n);
    if (!has_nan) {
        // Distances are >= +0 (never -0), so their bits sort as their values
        // do and equal values have equal bits: the sorted values are these.
        context.resize(n);
        for (size_t k = 0; k < n; k++) {
            point[k] = keys[k].second;
            std::memcpy(&context[k], &keys[k].first, sizeof(double));
        }
    } else {
        // NaNs have no place in value order, so the ranks follow whatever arrangement
        // euclidean_context produces, and each value is then traced to a point through its bits.
        euclidean_context(points, i, context);
        // Searching with point 0 lands on the start of a run of equal bits, and taken counts how
        // many of that run are used. With keys (b, 2), (b, 5) at 3 and 4, the first b gets point 2
        // and the second point 5.
        std::vector<size_t> taken(n, 0);
        for (size_t k = 0; k < n; k++) {
            const auto first = static_cast<size_t>(
                std::lower_bound(keys.begin(), keys.end(), std::make_pair(value_bits(context[k]), uint32_t{0})) -
                keys.begin());
            point[k] = keys[first + taken[first]++].second;
        }
    }
    for (size_t k = 0; k < n; k++) {
        if (orders.narrow.empty())
            orders.wide[i * n + k] = static_cast<uint32_t>(point[k]);
        else
            orders.narrow[i * n + k] = static_cast<uint16_t>(point[k]);
    }
}

// Context i must have been recorded first: a row still at its initial zeros would name point 0 at
// every rank.
void context_from_order(const ContextOrders& orders, size_t i, std::vector<double>& context)
{
    const size_t n = orders.n;
    context.resize(n);
    // point_distance's expression, point i first.
    const double one[3] = {orders.x[i], orders.y[i], orders.z[i]};
    if (orders.narrow.empty())
        simd::ordered_distances(one, orders.x.data(), orders.y.data(), orders.z.data(), &orders.wide[i * n], n,
                                context.data());
    else
        simd::ordered_distances(one, orders.x.data(), orders.y.data(), orders.z.data(), &orders.narrow[i * n], n,
                                context.data());
}

} // namespace morph
