#include "support/order_statistics.h"

#include "tests/oracles/median_oracles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Random lists with ties, duplicates, zeros of both signs and infinities
// (the callers drop NaN before they ask).
std::vector<double> random_list(std::mt19937& random)
{
    const double special[] = {0.0,
                              -0.0,
                              1.0,
                              1.0,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min(),
                              1e300};
    std::vector<double> v(random() % 12);
    std::uniform_real_distribution<double> spread(-1e3, 1e3);
    for (double& x : v) {
        const unsigned kind = random() % 4;
        x = kind == 0 ? special[random() % std::size(special)] : kind == 1 ? double(random() % 4) : spread(random);
    }
    return v;
}

TEST(OrderStatistics, MatchTheCallersOwnRulesBitForBit)
{
    std::mt19937 random(11);
    for (int i = 0; i < 200000; i++) {
        const std::vector<double> v = random_list(random);
        ASSERT_TRUE(same_bits(morph::upper_median(v), oracle::nth_element_median(v))) << i;
        // Sorting may pick the other zero of a tie, never another value.
        ASSERT_EQ(morph::upper_median(v), oracle::upper_median(v)) << i;
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) continue;
        ASSERT_TRUE(same_bits(morph::median_of_sorted(sorted), oracle::halves_median(sorted))) << i;
        // Where the sum of the middle two stays finite and neither is
        // subnormal (halving one is then inexact), halving before or after
        // adding is the same number.
        const size_t n = sorted.size();
        const double a = sorted[n / 2 - (n % 2 == 0 ? 1 : 0)], b = sorted[n / 2];
        if (n % 2 == 0 && ((std::isinf(a + b) && !std::isinf(a) && !std::isinf(b)) ||
                           std::fpclassify(a) == FP_SUBNORMAL || std::fpclassify(b) == FP_SUBNORMAL))
            continue;
        ASSERT_TRUE(same_bits(morph::median_of_sorted(sorted), oracle::sum_halved_median(v))) << i;
    }
}

TEST(OrderStatistics, EdgeCases)
{
    EXPECT_EQ(morph::upper_median({}), 0);
    EXPECT_EQ(morph::median_of_sorted({}), 0);
    EXPECT_EQ(morph::upper_median({3, 1}), 3); // the larger of the middle two
    EXPECT_EQ(morph::median_of_sorted({1, 3}), 2);
    // Halved first: two values near the largest double give their mean, not inf.
    const double big = std::numeric_limits<double>::max();
    EXPECT_EQ(morph::median_of_sorted({big, big}), big);
    std::vector<double> v = {5, 4, 3, 2, 1};
    EXPECT_EQ(morph::order_statistic(v, 3), 4);
}

} // namespace
