// The least-cost one-to-one assignment against every assignment tried in
// turn, on small random tables with ties and repeated values; and its
// refusals.
#include "search/node_assignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace
{

// The least total over every injective choice of columns (the oracle).
double least_total(const std::vector<double>& costs, size_t rows, size_t cols)
{
    std::vector<size_t> columns(cols);
    std::iota(columns.begin(), columns.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    // Every permutation's first `rows` columns covers every injective choice.
    do {
        double total = 0;
        for (size_t r = 0; r < rows; r++) total += costs[r * cols + columns[r]];
        best = std::min(best, total);
    } while (std::next_permutation(columns.begin(), columns.end()));
    return best;
}

} // namespace

TEST(NodeAssignment, FindsTheLeastTotalOfEveryAssignment)
{
    std::mt19937 gen(11);
    for (int trial = 0; trial < 400; trial++) {
        const size_t cols = 1 + gen() % 7, rows = 1 + gen() % cols;
        // Small integers: many ties, and totals exact in any order.
        const unsigned spread = trial % 2 ? 3 : 1000;
        std::vector<double> costs(rows * cols);
        for (double& c : costs) c = static_cast<double>(gen() % spread);
        std::vector<size_t> column_of_row;
        ASSERT_TRUE(morph::assign_rows(costs, rows, cols, column_of_row));
        ASSERT_EQ(column_of_row.size(), rows);
        std::vector<size_t> sorted = column_of_row;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a column given twice";
        double total = 0;
        for (size_t r = 0; r < rows; r++) {
            ASSERT_LT(column_of_row[r], cols);
            total += costs[r * cols + column_of_row[r]];
        }
        EXPECT_EQ(total, least_total(costs, rows, cols)) << rows << " x " << cols << ", trial " << trial;
    }
}

TEST(NodeAssignment, RefusesTablesItCannotAssign)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Refused {
        const char* what;
        std::vector<double> costs;
        size_t rows, cols;
    };
    const Refused cases[] = {
        {"more rows than columns", {1, 2, 3, 4, 5, 6}, 3, 2},
        {"a table of another size", {1, 2, 3}, 2, 2},
        {"every cost infinite", {inf, inf, inf, inf}, 2, 2},
    };
    for (const Refused& c : cases) {
        std::vector<size_t> column_of_row{42};
        EXPECT_FALSE(morph::assign_rows(c.costs, c.rows, c.cols, column_of_row)) << c.what;
        EXPECT_EQ(column_of_row, std::vector<size_t>{42}) << c.what;
    }
    std::vector<size_t> none;
    EXPECT_TRUE(morph::assign_rows({}, 0, 3, none));
    EXPECT_TRUE(none.empty());
}
