// The fast sorting and voting routines against their straightforward
// versions, with exact (bitwise) equality.
#include "correspondence/corrset_util.h"
#include "tests/oracles/corrset_oracles.h"
#include "tests/oracles/exact_compare.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace exact;

} // namespace

TEST(FastSort, Sort1dMatchesSelectionSort)
{
    // A fixed seed gives the same generator sequence on each run, so a failure can be repeated.
    std::mt19937 rng(1);
    for (Pool pool : kPools) {
        for (size_t n : {1u, 2u, 3u, 5u, 8u, 17u, 64u, 300u}) {
            for (int rep = 0; rep < 30; rep++) {
                std::vector<double> fast = random_values(n, pool, rng), slow = fast;
                // The index starts either empty or as n + 2 sevens, never with the right length.
                // For n = 3 that is five sevens, and both routines must turn it into the same
                // three entries.
                std::vector<int> fast_index(rep % 3 == 0 ? 0 : n + 2, 7), slow_index = fast_index;
                ASSERT_TRUE(morph::sort_with_index(fast, fast_index));
                ASSERT_TRUE(sort_with_index_oracle(slow, slow_index));
                ASSERT_TRUE(same_values(fast, slow)) << "n=" << n;
                ASSERT_EQ(fast_index, slow_index) << "n=" << n;

                // The variant without an index gets a fresh draw of its own. The oracle still
                // needs an index argument, which is thrown away.
                std::vector<double> values = random_values(n, pool, rng), expected = values;
                std::vector<int> unused;
                sort_with_index_oracle(expected, unused);
                morph::sorted_values(values);
                ASSERT_TRUE(same_values(values, expected)) << "values only, n=" << n;
            }
        }
    }
}

// Asking for only the first k ranks must give the same positions as sorting everything and cutting
// the index after k entries, including the order of ties and NaNs.
TEST(FastSort, FirstRanksArePrefixOfFullSort)
{
    std::mt19937 rng(2);
    for (Pool pool : kPools) {
        for (size_t n : {1u, 4u, 9u, 30u, 200u}) {
            for (int rep = 0; rep < 20; rep++) {
                const std::vector<double> v = random_values(n, pool, rng);
                // The oracle sorts in place, so it works on a copy and v keeps the order that the
                // positions refer to.
                std::vector<double> sorted = v;
                std::vector<int> full;
                sort_with_index_oracle(sorted, full);
                for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, n / 3, n / 2, n}) {
                    // The fixed values of k can exceed a small n, and such a request is refused.
                    // For n = 4 the 5 is skipped, leaving 0, 1, 2, 1, 2 and 4.
                    if (k > n) continue;
                    std::vector<int> first;
                    ASSERT_TRUE(morph::sort_first_ranks(v, k, first));
                    ASSERT_EQ(first, std::vector<int>(full.begin(), full.begin() + static_cast<long>(k)))
                        << "n=" << n << " k=" << k;
                }
            }
        }
    }
    // Empty input is refused even for k = 0, and so is k = 3 of two values. The 3 already in the
    // output must survive both refusals.
    std::vector<int> out{3};
    EXPECT_FALSE(morph::sort_first_ranks({}, 0, out));
    EXPECT_FALSE(morph::sort_first_ranks({1.0, 2.0}, 3, out));
    EXPECT_EQ(out, std::vector<int>{3});
}

TEST(FastSort, Sort2dEveryModeMatches)
{
    std::mt19937 rng(3);
    for (Pool pool : kPools) {
        for (bool rows : {true, false}) {
            for (bool ascend : {true, false}) {
                for (int rep = 0; rep < 10; rep++) {
                    const size_t n_rows = 1 + rng() % 40, n_cols = 1 + rng() % 40;
                    morph::ValueMatrix fast = random_matrix(n_rows, n_cols, pool, rng);
                    // Only row mode accepts rows of different lengths, so the short row is left
                    // out of column mode. The new length never exceeds the old one: 10 columns
                    // become 6, while 1 or 2 columns stay as they are.
                    if (rows && rep % 2 == 1 && n_rows > 1) fast[n_rows - 1].resize(1 + n_cols / 2); // a short row
                    morph::ValueMatrix slow = fast;
                    morph::IndexMatrix fast_index, slow_index;
                    ASSERT_TRUE(morph::sort_rows(fast, fast_index, rows, ascend));
                    ASSERT_TRUE(sort_rows_oracle(slow, slow_index, rows, ascend));
                    ASSERT_TRUE(same_values(fast, slow));
                    ASSERT_EQ(fast_index, slow_index);
                }
            }
        }
    }
}

TEST(FastSort, Sort2dEmptyRowStopsLikeTheOriginal)
{
    // Two good rows precede the empty one and one follows it, so the comparison covers the rows
    // already sorted, the row never reached and the partly built index, besides the messages.
    morph::ValueMatrix fast{{3, 1, 2}, {2, 1}, {}, {9, 8}}, slow = fast;
    morph::IndexMatrix fast_index, slow_index;
    std::string fast_msg = captured([&] { EXPECT_FALSE(morph::sort_rows(fast, fast_index, true, true)); });
    std::string slow_msg = captured([&] { EXPECT_FALSE(sort_rows_oracle(slow, slow_index, true, true)); });
    EXPECT_EQ(fast_msg, slow_msg);
    EXPECT_TRUE(same_values(fast, slow));
    EXPECT_EQ(fast_index, slow_index);
}

TEST(FastVote, VotesMatchFullSorts)
{
    std::mt19937 rng(4);
    for (Pool pool : kPools) {
        for (int rep = 0; rep < 25; rep++) {
            const size_t n_rows = 1 + rng() % 60, n_cols = 1 + rng() % 60;
            const morph::ValueMatrix sim = random_matrix(n_rows, n_cols, pool, rng);
            const int unit = 1 + static_cast<int>(rng() % 3);
            // Empty, wrongly shaped and already voted vote matrices.
            morph::ValueMatrix fast;
            if (rep % 3 == 1) fast = random_matrix(n_rows, n_cols, Pool::kFewValues, rng);
            // One row too many makes the shape wrong, so the old votes must be dropped and not
            // added to. With rep % 3 == 1 the shape fits and the new votes go on top of the old
            // ones.
            if (rep % 3 == 2) fast = morph::ValueMatrix(n_rows + 1, std::vector<double>(n_cols, 1.0));
            morph::ValueMatrix slow = fast;
            // A failing ASSERT inside the lambda returns from the lambda only; the comparisons
            // below still run.
            const std::string fast_msg = captured([&] { ASSERT_TRUE(morph::vote_similarity_matrix(sim, unit, fast)); });
            const std::string slow_msg = captured([&] { ASSERT_TRUE(vote_similarity_matrix_oracle(sim, unit, slow)); });
            ASSERT_EQ(fast_msg, slow_msg);
            ASSERT_TRUE(same_values(fast, slow)) << n_rows << "x" << n_cols;
        }
    }
    // Tall and wide matrices exercise both ways of taking the first ranks.
    for (auto shape : {std::make_pair(500, 7), std::make_pair(7, 500), std::make_pair(300, 300)}) {
        for (Pool pool : kPools) {
            const morph::ValueMatrix sim = random_matrix(shape.first, shape.second, pool, rng);
            morph::ValueMatrix fast, slow;
            morph::vote_similarity_matrix(sim, 1, fast);
            vote_similarity_matrix_oracle(sim, 1, slow);
            ASSERT_TRUE(same_values(fast, slow));
        }
    }
}
