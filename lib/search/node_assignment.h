// The one-to-one assignment of least total cost between the rows and the
// columns of a cost table (the Hungarian method, by shortest augmenting
// paths).
#ifndef SEARCH_NODE_ASSIGNMENT_H
#define SEARCH_NODE_ASSIGNMENT_H

#include <cstddef>
#include <vector>

namespace morph
{

// Gives every row its own column so that the sum of their costs is least.
// Inputs:  costs  rows x cols values, row-major, finite; rows <= cols
// Outputs: column_of_row  rows entries, distinct columns
// Returns: false (and no output) when rows > cols or the table's size is not
//          rows x cols
bool assign_rows(const std::vector<double>& costs, size_t rows, size_t cols, std::vector<size_t>& column_of_row);

} // namespace morph

#endif
