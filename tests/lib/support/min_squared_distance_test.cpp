// The lane scan against its scalar loop, on runs of every length the lanes
// split differently, with ties, duplicates, NaN and overflow.
#include "support/min_squared_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The reference answer: a plain loop that starts from best and takes the points in order. The
// three lists must be of equal length, since x alone sets the count.
double scalar_min(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z, double ax,
                  double ay, double az, double best)
{
    for (size_t k = 0; k < x.size(); k++) {
        const double dx = ax - x[k], dy = ay - y[k], dz = az - z[k];
        const double s = dx * dx + dy * dy + dz * dz;
        // A comparison with NaN is false, so a NaN sum is passed over and a NaN start is kept to
        // the end. From 0.75, the sums NaN, 0.5 and 0.5 give 0.5.
        if (s < best) best = s;
    }
    return best;
}

TEST(MinSquaredDistance, EqualsTheScalarRunningMinimumBitForBit)
{
    // The square of 1e200 overflows to infinity and that of 1e-300 underflows to zero, and
    // infinity minus infinity gives NaN.
    const double table[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e200, -1e200, 1e-300, kNaN, kInf, -kInf};
    const size_t n_values = sizeof table / sizeof table[0];
    std::mt19937 gen(4);
    std::uniform_int_distribution<size_t> pick(0, n_values - 1);
    std::uniform_int_distribution<int> small(-2, 2);
    const double starts[] = {kInf, 1e38, 0.75, 0.0, kNaN};
    // Length 0 is included: with no points the start value has to come back unchanged.
    for (size_t n = 0; n <= 13; n++)
        for (int trial = 0; trial < 300; trial++) {
            // Half the runs on a small grid, where equal sums are common.
            const bool grid = trial % 2 == 0;
            auto value = [&] { return grid ? double(small(gen)) : table[pick(gen)]; };
            std::vector<double> x(n), y(n), z(n);
            for (size_t k = 0; k < n; k++) {
                x[k] = value();
                y[k] = value();
                z[k] = value();
            }
            const double ax = value(), ay = value(), az = value();
            for (double best : starts) {
                const double fast =
                    morph::simd::min_squared_distance(x.data(), y.data(), z.data(), n, ax, ay, az, best);
                const double want = scalar_min(x, y, z, ax, ay, az, best);
                // Bytes are compared because == would reject two equal NaN results and would
                // accept 0.0 for -0.0.
                ASSERT_EQ(std::memcmp(&fast, &want, sizeof fast), 0) << "n=" << n << " trial " << trial;
            }
        }
}

} // namespace
