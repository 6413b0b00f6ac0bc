// The first ranks of the selection sort's index, without sorting the rest:
// what the voting needs of each row and column.
#ifndef CORRESPONDENCE_CORRSET_FIRST_RANKS_H
#define CORRESPONDENCE_CORRSET_FIRST_RANKS_H

#include "correspondence/corrset_types.h"

#include <cstddef>
#include <vector>

// The first k entries of the index q_sort1d would give, in O(k n) or less,
// without sorting the rest.
// Inputs:  arr  n values; k  0 .. n
// Outputs: arr_index_first  k positions: the position whose value ends at rank t
// Returns: false (output untouched, nothing printed) on an empty arr or k > n
bool q_sort1d_first_ranks(const std::vector<double>& arr, size_t k, std::vector<int>& arr_index_first);

namespace morph
{

// The first k entries of the selection sort's index of v[0..n), exactly.
// Inputs:  v  n values; k  0 .. n
// Outputs: out  k positions
void first_ranks(const double* v, size_t n, size_t k, int* out);

// first_ranks of the columns j0 .. j1-1 of a matrix, swept row by row.
// Inputs:  m  R rows, each at least j1 long; j0, j1; k  0 .. R
// Outputs: out[(j - j0) * k + t]  the row at rank t of column j
void column_first_ranks(const ValueMatrix& m, size_t j0, size_t j1, size_t k, int* out);

} // namespace morph

#endif
