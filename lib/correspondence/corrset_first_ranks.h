// The first ranks of the selection sort's index, without sorting the rest:
// what the voting needs of each row and column.
#ifndef CORRESPONDENCE_CORRSET_FIRST_RANKS_H
#define CORRESPONDENCE_CORRSET_FIRST_RANKS_H

#include "correspondence/corrset_types.h"

#include <cstddef>
#include <vector>

namespace morph
{

// The first k entries of the index sort_with_index would give, in O(k n) or less,
// without sorting the rest.
// Inputs:  arr  n values; k  0 .. n
// Outputs: arr_index_first  k positions: the position whose value ends at rank t
// Returns: false (output untouched, nothing printed) on an empty arr or k > n
bool sort_first_ranks(const std::vector<double>& arr, size_t k, std::vector<int>& arr_index_first);

// The first k entries of the selection sort's index of v[0..n), exactly.
// Inputs:  v  n values; k  0 .. n
// Outputs: out  k positions
void first_ranks(const double* v, size_t n, size_t k, int* out);

// first_ranks of the columns j0 .. j1-1 of a matrix, swept row by row.
// Inputs:  m  R rows, each at least j1 long; j0, j1; k  0 .. R
// Outputs: out[(j - j0) * k + t]  the row at rank t of column j
void column_first_ranks(const ValueMatrix& m, size_t j0, size_t j1, size_t k, int* out);

// What the first k selection steps of each column of a matrix need, gathered
// one row at a time: the column's first k values, and its k smallest non-NaN
// later values with their rows (the reduction of first_ranks). Columns need
// at least k rows.
struct ColumnRanks {
    size_t k = 0;
    std::vector<double> head, cand_value;
    std::vector<size_t> cand_pos, count;
};

// Inputs:  n_columns; k  ranks wanted
// Outputs: state  empty, for n_columns columns
void start_column_ranks(size_t n_columns, size_t k, ColumnRanks& state);

// Offers row i of the matrix (rows must come in increasing order, each once).
// Inputs:  row  the values of columns j0 .. j1-1; i
// Outputs: state  of those columns
void offer_column_row(const double* row, size_t i, size_t j0, size_t j1, ColumnRanks& state);

// The same state read the other way: each of its columns is one line (a row
// of a matrix) whose values come a run of positions at a time, runs in
// increasing order, each position once; with more than 2k positions in all,
// finish_column_ranks then gives each line's first_ranks.
// Inputs:  values  those of positions p0 .. p1-1; line
// Outputs: state  of that line
void offer_line_run(const double* values, size_t p0, size_t p1, size_t line, ColumnRanks& state);

// Inputs:  state  after every row was offered; j0, j1
// Outputs: out[(j - j0) * k + t]  the row at rank t of column j
void finish_column_ranks(const ColumnRanks& state, size_t j0, size_t j1, int* out);

} // namespace morph

#endif
