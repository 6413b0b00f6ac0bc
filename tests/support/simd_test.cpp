/*
 * Checks a block kernel for sums of squared differences against a plain scalar loop written out in
 * the test. The first test feeds both the same random rows, columns, starting sums and bounds,
 * then compares the returned flag and each lane bit by bit. The second works on sums set by hand
 * and watches the flag change as one lane turns finite and is cut again. The kernel adds to what
 * the sums array already holds, so each case has to fill it before the call.
 */
#include "support/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

using morph::simd::kBlockCols;
using morph::simd::kBlockRows;

// Equality that operator== cannot give: memcmp tells 0.0 from -0.0, while two NaNs match whatever
// their sign or payload, since memcmp alone would part NaNs of different bits.
bool same_bits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every lane sums exactly as the scalar loop does, in rank order, whatever
// clone the processor picks, and cuts a sum above both of its bounds to
// +infinity; ties, signed zeros, NaNs and infinities included.
TEST(Simd, SquaredDifferencesMatchTheScalarLoop)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double pool[] = {0.0, -0.0, 1.0, -1.0, 0.1, 1e300, -1e300, inf, std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-10, 10);
    // Both ends of the range can be drawn, so with 9 pool values p runs from 0 to 27: 9 draws in
    // 28 take a special value, the rest a uniform one.
    std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(pool)));
    auto draw = [&] {
        const int p = pick(rng);
        return p < static_cast<int>(std::size(pool)) ? pool[p] : uniform(rng);
    };
    for (bool bounded : {false, true})
        for (size_t kw : {size_t{0}, size_t{1}, size_t{5}, size_t{128}}) {
            for (int trial = 0; trial < 40; trial++) {
                std::vector<double> rows(kw * kBlockRows);
                std::vector<std::vector<double>> cols(kBlockCols, std::vector<double>(kw));
                for (double& v : rows) v = draw();
                for (auto& col : cols)
                    for (double& v : col) v = draw();
                const double* col_at[kBlockCols];
                for (size_t jj = 0; jj < kBlockCols; jj++) col_at[jj] = cols[jj].data();
                // Bounds near the sums, so that some are cut and some not.
                double row_bound[kBlockRows], col_bound[kBlockCols];
                // With an infinite row bound no sum can be above both bounds, so every fourth
                // trial cuts nothing. A NaN bound, as from infinity times a kw of 0, cuts nothing
                // either, because a comparison with NaN is false.
                for (double& b : row_bound) b = trial % 4 == 0 ? inf : std::abs(draw()) * static_cast<double>(kw);
                for (double& b : col_bound) b = std::abs(draw()) * static_cast<double>(kw);
                double sums[kBlockCols][kBlockRows], expected[kBlockCols][kBlockRows];
                bool all_infinite = true;
                for (size_t jj = 0; jj < kBlockCols; jj++)
                    for (size_t ii = 0; ii < kBlockRows; ii++) {
                        double& e = expected[jj][ii];
                        // One draw starts both arrays; two draws would make them differ before
                        // anything is added.
                        sums[jj][ii] = e = trial % 2 ? draw() : 0.0;
                        for (size_t kk = 0; kk < kw; kk++) {
                            // The rows are interleaved, kBlockRows values side by side for each
                            // kk, while each column is a contiguous array of its own.
                            const double d = rows[kk * kBlockRows + ii] - cols[jj][kk];
                            e += d * d;
                        }
                        if (bounded && e > row_bound[ii] && e > col_bound[jj]) e = inf;
                        if (e != inf) all_infinite = false;
                    }
                EXPECT_EQ(morph::simd::add_squared_differences(rows.data(), col_at, kw, bounded ? row_bound : nullptr,
                                                               bounded ? col_bound : nullptr, sums),
                          all_infinite);
                for (size_t jj = 0; jj < kBlockCols; jj++)
                    for (size_t ii = 0; ii < kBlockRows; ii++)
                        EXPECT_TRUE(same_bits(sums[jj][ii], expected[jj][ii]))
                            << kw << " " << ii << " " << jj << ": " << sums[jj][ii] << " vs " << expected[jj][ii];
            }
        }
}

// A block whose sums all end at +infinity says so, cut or summed there.
TEST(Simd, AllInfiniteBlocksAreReported)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> rows(kBlockRows, 1.0), col(1, 0.0);
    const double* cols[kBlockCols] = {col.data(), col.data(), col.data(), col.data()};
    double sums[kBlockCols][kBlockRows];
    for (auto& lane : sums)
        for (double& v : lane) v = inf;
    EXPECT_TRUE(morph::simd::add_squared_differences(rows.data(), cols, 1, nullptr, nullptr, sums));
    sums[2][5] = 0.0;
    EXPECT_FALSE(morph::simd::add_squared_differences(rows.data(), cols, 1, nullptr, nullptr, sums));
    double row_bound[kBlockRows], col_bound[kBlockCols];
    for (double& b : row_bound) b = 0.5;
    for (double& b : col_bound) b = 0.5;
    // The call before left 0 + 1 * 1 = 1 here. Starting again from 0 gives 1, above both bounds of
    // 0.5, so the lane is cut to infinity and the block counts as all infinite.
    sums[2][5] = 0.0;
    EXPECT_TRUE(morph::simd::add_squared_differences(rows.data(), cols, 1, row_bound, col_bound, sums));
    EXPECT_EQ(sums[2][5], inf);
}

} // namespace
