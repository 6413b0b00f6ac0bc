/*
 * Matches the rows one at a time: each new row grows a shortest path over reduced costs, cost - u
 * - v, until it reaches a column that no row holds yet, and the matches along that path then shift
 * by one.
 */
#include "search/node_assignment.h"

#include <limits>

namespace morph
{

bool assign_rows(const std::vector<double>& costs, size_t rows, size_t cols, std::vector<size_t>& column_of_row)
{
    if (rows > cols || costs.size() != rows * cols) return false;
    const double inf = std::numeric_limits<double>::infinity();
    // 1-based potentials and matches; column 0 is the augmenting path's root.
    std::vector<double> u(rows + 1, 0), v(cols + 1, 0), least(cols + 1);
    std::vector<size_t> row_of(cols + 1, 0), way(cols + 1, 0);
    std::vector<char> used(cols + 1);
    for (size_t i = 1; i <= rows; i++) {
        row_of[0] = i;
        size_t j0 = 0;
        least.assign(cols + 1, inf);
        used.assign(cols + 1, 0);
        do {
            used[j0] = 1;
            const size_t i0 = row_of[j0];
            double delta = inf;
            size_t j1 = 0;
            for (size_t j = 1; j <= cols; j++) {
                if (used[j]) continue;
                const double reduced = costs[(i0 - 1) * cols + (j - 1)] - u[i0] - v[j];
                if (reduced < least[j]) {
                    least[j] = reduced;
                    way[j] = j0;
                }
                if (least[j] < delta) {
                    delta = least[j];
                    j1 = j;
                }
            }
            // Only a non-finite cost leaves no column to reach.
            if (j1 == 0) return false;
            // Shifting the potentials by delta keeps the reduced cost of matched pairs at zero and
            // of the others at zero or above, and brings least[j1] to zero, so the search can go
            // on from j1.
            for (size_t j = 0; j <= cols; j++) {
                if (used[j]) {
                    u[row_of[j]] += delta;
                    v[j] -= delta;
                } else {
                    least[j] -= delta;
                }
            }
            j0 = j1;
        } while (row_of[j0] != 0);
        // Walks back to column 0, each column taking the row of the one before it: for the path 0,
        // 2, 1, column 1 takes column 2's row and column 2 takes row i.
        do {
            const size_t j1 = way[j0];
            row_of[j0] = row_of[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    column_of_row.assign(rows, 0);
    // A column still at 0 was left free, which happens when cols > rows.
    for (size_t j = 1; j <= cols; j++)
        if (row_of[j] != 0) column_of_row[row_of[j] - 1] = j - 1;
    return true;
}

} // namespace morph
