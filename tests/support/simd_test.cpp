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
using morph::simd::kRowStride;

bool same_bits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every lane sums exactly as the scalar loop does, in rank order, whatever
// clone the processor picks; ties, signed zeros, NaNs and infinities included.
TEST(Simd, SquaredDifferencesMatchTheScalarLoop)
{
    const double pool[] = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           0.1,
                           1e300,
                           -1e300,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-10, 10);
    std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(pool)));
    auto draw = [&] {
        const int p = pick(rng);
        return p < static_cast<int>(std::size(pool)) ? pool[p] : uniform(rng);
    };
    for (size_t kw : {size_t{0}, size_t{1}, size_t{5}, kRowStride}) {
        for (int trial = 0; trial < 20; trial++) {
            std::vector<double> rows(kBlockRows * kRowStride), cols(kRowStride * kBlockCols);
            for (double& v : rows) v = draw();
            for (double& v : cols) v = draw();
            double sums[kBlockRows][kBlockCols], expected[kBlockRows][kBlockCols];
            for (size_t ii = 0; ii < kBlockRows; ii++)
                for (size_t jj = 0; jj < kBlockCols; jj++) sums[ii][jj] = expected[ii][jj] = trial % 2 ? draw() : 0.0;
            for (size_t ii = 0; ii < kBlockRows; ii++)
                for (size_t jj = 0; jj < kBlockCols; jj++)
                    for (size_t kk = 0; kk < kw; kk++) {
                        const double d = rows[ii * kRowStride + kk] - cols[kk * kBlockCols + jj];
                        expected[ii][jj] += d * d;
                    }
            morph::simd::add_squared_differences(rows.data(), cols.data(), kw, sums);
            for (size_t ii = 0; ii < kBlockRows; ii++)
                for (size_t jj = 0; jj < kBlockCols; jj++)
                    EXPECT_TRUE(same_bits(sums[ii][jj], expected[ii][jj]))
                        << kw << " " << ii << " " << jj << ": " << sums[ii][jj] << " vs " << expected[ii][jj];
        }
    }
}

} // namespace
