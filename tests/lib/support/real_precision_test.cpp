/*
 * Checks when reals need significant digits instead of a fixed number of decimals, and how those
 * digits are written. The first test fills a new RealScan for each case, the decimals first, then
 * the coordinates, then the edges, and asks for the verdict once all are noted. The second holds
 * the appended text to what printf gives for the same double.
 */
#include "support/real_precision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace
{

struct Case {
    const char* what;
    int decimals;
    std::vector<double> coordinates;
    // Edge lengths set the scale that a rounding error is judged by. With none given, the cases
    // expect the coordinates' own size to serve: 1e-6 needs digits, 1234.5678 does not.
    std::vector<double> edges;
    // True when rounding to `decimals` places moves a coordinate too far for the scale: 0.004 at
    // two decimals becomes 0.00, a move of 0.004, which is under 1 % of an edge of 0.5 (0.005) but
    // over 1 % of 0.2 (0.002).
    bool significant;
};

TEST(RealPrecision, WhenFixedDecimalsWouldMoveACoordinate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"micrometres", 3, {12.3456, -3.25, 100.0001}, {1.0, 2.0, 0.5}, false},
        {"metres", 3, {12.3456e-6, -3.25e-6, 100.0001e-6}, {1e-6, 2e-6, 0.5e-6}, true},
        {"exact decimals on tiny edges", 3, {0.125, 0.25}, {1e-9}, false},
        {"zeros only", 3, {0.0, -0.0}, {}, false},
        // 1 % of the median edge 0.04 is 0.0004.
        {"under the bound", 3, {0.00039}, {0.03, 0.04, 0.05}, false},
        {"past the bound", 3, {0.00041}, {0.03, 0.04, 0.05}, true},
        {"the median, not the mean", 3, {0.0004}, {0.01, 0.01, 100.0}, true},
        {"zero and NaN edges are no scale", 3, {0.0004}, {0.0, 0.0, nan, inf, 0.04}, false},
        {"no edge: the coordinates' size", 3, {1e-6}, {}, true},
        {"no edge, a large coordinate", 3, {1234.5678}, {}, false},
        {"NaN and infinities move nothing", 3, {nan, inf, -inf, 1.5}, {}, false},
        {"two decimals", 2, {0.004}, {0.5}, false},
        {"two decimals on a fine tree", 2, {0.004}, {0.2}, true},
        {"huge coordinates", 3, {1e300, -1e300}, {1.0}, false},
    };
    for (const Case& c : cases) {
        morph::RealScan scan;
        scan.decimals = c.decimals;
        for (double v : c.coordinates) morph::note_coordinate(scan, v);
        for (double e : c.edges) morph::note_edge(scan, e);
        EXPECT_EQ(morph::needs_significant_digits(scan), c.significant) << c.what;
    }
}

TEST(RealPrecision, SignificantDigitsAsPrintf)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    // %.9g turns to exponent form below 1e-4 and from 1e9 on, so powers from -40 to 40 reach both
    // forms; of the listed values 123456789 stays plain and 1234567890 becomes 1.23456789e+09.
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  0.5,
                                  1e-6,
                                  123456789.0,
                                  1234567890.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 2000; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    for (double v : values) {
        char want[64];
        std::snprintf(want, sizeof want, "%.9g", v);
        std::string got;
        morph::append_significant(got, v);
        EXPECT_EQ(got, want);
    }
}

} // namespace
