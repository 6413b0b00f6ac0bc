#include "correspondence/corrset_first_ranks.h"

#include "correspondence/corrset_sort.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace morph
{

namespace
{

// Keeps the k smallest non-NaN values offered, with their positions, ordered by
// (value, position); positions must be offered in increasing order.
inline void offer_candidate(double v, size_t p, size_t k, double* cand_value, size_t* cand_pos, size_t& count)
{
    if (count == k) {
        if (!(v < cand_value[k - 1])) return;
        count--;
    } else if (std::isnan(v)) {
        return;
    }
    size_t s = count;
    while (s > 0 && cand_value[s - 1] > v) {
        cand_value[s] = cand_value[s - 1];
        cand_pos[s] = cand_pos[s - 1];
        s--;
    }
    cand_value[s] = v;
    cand_pos[s] = p;
    count++;
}

// The first k selection steps on a reduced arrangement: the k values at
// positions 0 .. k-1 as they stand, followed by the candidates of the later
// positions in position order. During the first k steps a value at a later
// position moves only when chosen, so each later value that is not a
// candidate keeps k smaller (or equal and earlier) candidates in front of it
// and is never chosen; leaving it out changes no step.
void reduced_first_ranks(const double* head, size_t k, const double* cand_value, const size_t* cand_pos, size_t count,
                         int* out)
{
    const size_t m = k + count;
    std::vector<double> v(m);
    std::vector<size_t> p(m);
    for (size_t t = 0; t < k; t++) {
        v[t] = head[t];
        p[t] = t;
    }
    for (size_t c = 0; c < count; c++) {
        size_t s = k + c;
        while (s > k && p[s - 1] > cand_pos[c]) {
            v[s] = v[s - 1];
            p[s] = p[s - 1];
            s--;
        }
        v[s] = cand_value[c];
        p[s] = cand_pos[c];
    }
    for (size_t j = 0; j < k && j + 1 < m; j++) {
        size_t mi = j;
        for (size_t q = j + 1; q < m; q++)
            if (v[mi] > v[q]) mi = q;
        if (mi != j) {
            std::swap(v[j], v[mi]);
            std::swap(p[j], p[mi]);
        }
    }
    for (size_t t = 0; t < k; t++) out[t] = static_cast<int>(p[t]);
}

} // namespace

// The first k entries of the selection sort's index of v[0..n), exactly.
void first_ranks(const double* v, size_t n, size_t k, int* out)
{
    if (k == 0) return;
    if (2 * k >= n) {
        std::vector<int> order(n);
        selection_order(v, n, order.data());
        std::copy(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), out);
        return;
    }
    std::vector<double> cand_value(k);
    std::vector<size_t> cand_pos(k);
    size_t count = 0;
    for (size_t p = k; p < n; p++) offer_candidate(v[p], p, k, cand_value.data(), cand_pos.data(), count);
    reduced_first_ranks(v, k, cand_value.data(), cand_pos.data(), count, out);
}

// first_ranks of the columns j0 .. j1-1 of a matrix, swept row by row;
// out[(j - j0) * k + t] is the row at rank t of column j.
void column_first_ranks(const ValueMatrix& m, size_t j0, size_t j1, size_t k, int* out)
{
    const size_t n_rows = m.size(), width = j1 - j0;
    if (k == 0) return;
    if (2 * k >= n_rows) {
        std::vector<double> column(n_rows);
        for (size_t jj = 0; jj < width; jj++) {
            for (size_t i = 0; i < n_rows; i++) column[i] = m[i][j0 + jj];
            first_ranks(column.data(), n_rows, k, out + jj * k);
        }
        return;
    }
    ColumnRanks state;
    start_column_ranks(width, k, state);
    for (size_t i = 0; i < n_rows; i++) offer_column_row(m[i].data() + j0, i, 0, width, state);
    finish_column_ranks(state, 0, width, out);
}

void start_column_ranks(size_t n_columns, size_t k, ColumnRanks& state)
{
    state.k = k;
    state.head.assign(n_columns * k, 0.0);
    state.cand_value.assign(n_columns * k, 0.0);
    state.cand_pos.assign(n_columns * k, 0);
    state.count.assign(n_columns, 0);
}

void offer_column_row(const double* row, size_t i, size_t j0, size_t j1, ColumnRanks& state)
{
    const size_t k = state.k;
    if (i < k) {
        for (size_t j = j0; j < j1; j++) state.head[j * k + i] = row[j - j0];
        return;
    }
    for (size_t j = j0; j < j1; j++)
        offer_candidate(row[j - j0], i, k, &state.cand_value[j * k], &state.cand_pos[j * k], state.count[j]);
}

void offer_line_run(const double* values, size_t p0, size_t p1, size_t line, ColumnRanks& state)
{
    const size_t k = state.k;
    for (size_t p = p0; p < p1; p++) {
        const double v = values[p - p0];
        if (p < k)
            state.head[line * k + p] = v;
        else
            offer_candidate(v, p, k, &state.cand_value[line * k], &state.cand_pos[line * k], state.count[line]);
    }
}

void finish_column_ranks(const ColumnRanks& state, size_t j0, size_t j1, int* out)
{
    const size_t k = state.k;
    for (size_t j = j0; j < j1; j++)
        reduced_first_ranks(&state.head[j * k], k, &state.cand_value[j * k], &state.cand_pos[j * k], state.count[j],
                            out + (j - j0) * k);
}

bool sort_first_ranks(const std::vector<double>& arr, size_t k, std::vector<int>& arr_index_first)
{
    const size_t n = arr.size();
    if (n == 0 || k > n) return false;
    arr_index_first.assign(k, 0);
    morph::first_ranks(arr.data(), n, k, arr_index_first.data());
    return true;
}

} // namespace morph
