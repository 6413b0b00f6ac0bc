// The selection sorts of the engine, in O(n log n) with the same tie order.
#ifndef CORRESPONDENCE_CORRSET_SORT_H
#define CORRESPONDENCE_CORRSET_SORT_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace morph
{

// Sorts values ascending, in place, exactly as the selection sort does
// (first minimum of the current arrangement, swap; NaN never moves by choice),
// in O(n log n): a sort of the values, then the selection sort's tie order.
// Inputs:  arr  values
// Outputs: arr  sorted; arr_index  the position each value came from
// Returns: false on an empty vector
bool sort_with_index(std::vector<double>& arr, std::vector<int>& arr_index);
// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool sort_with_index(std::vector<double>& arr, std::vector<int>& arr_index, morph::RunContext& run);

// Sorts values ascending in place, to exactly the values sort_with_index gives
// (zero signs included), without the index.
// Inputs:  arr  values (may be empty)
// Outputs: arr  sorted
void sorted_values(std::vector<double>& arr);

// Sorts (key, position) pairs by key, then position, the positions given in
// increasing order (a stable radix sort by key).
void sort_keyed_positions(std::vector<std::pair<uint64_t, uint32_t>>& items);
// Sorts each row (or each column) of a matrix with sort_with_index, then reverses
// for descending order. Rows shorter than row 0 are sorted (and reversed)
// over their own length; column mode needs all rows as long as row 0.
// Inputs:  arr2d  R rows of C values; b_sort_every_row  rows or columns;
//          b_ascend  direction
// Outputs: arr2d sorted; arr2d_index  column (row mode) or row (column mode)
//          positions
// Returns: false, with "ERROR: ..." on standard error, on an empty matrix, a
//          failed row sort (an empty row) or a ragged matrix in column mode
bool sort_rows(ValueMatrix& arr2d, IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend);
// The same, with messages through the run's sink and a refusal recorded
// as an input failure of the run.
bool sort_rows(ValueMatrix& arr2d, IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend,
               morph::RunContext& run);

// The index of the selection sort of v[0..n), exactly: order[p] is the
// position whose value ends at rank p (NaN never moves).
// Inputs:  v  n values
// Outputs: order  n positions
void selection_order(const double* v, size_t n, int* order);

} // namespace morph

#endif
