// The point transform must give newmat's block product M * X bit for bit,
// which every recorded output was made with.
#include "correspondence/affine_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Same bits, or both NaN (the sign of a NaN is not defined by the product).
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The product the outputs were recorded with: M times the 4 x n block of
// columns (x, y, z, 1).
morph::PointSet newmat_product(const NEWMAT::Matrix& m, const morph::PointSet& points)
{
    const int n = static_cast<int>(points.size());
    NEWMAT::Matrix columns(4, n);
    for (int i = 1; i <= n; i++) {
        columns(1, i) = points[i - 1].x;
        columns(2, i) = points[i - 1].y;
        columns(3, i) = points[i - 1].z;
        columns(4, i) = 1.0;
    }
    const NEWMAT::Matrix mapped = m * columns;
    morph::PointSet out(points.size());
    for (int i = 1; i <= n; i++) out[i - 1] = {mapped(1, i), mapped(2, i), mapped(3, i)};
    return out;
}

void expect_matches_newmat(const NEWMAT::Matrix& m, const morph::PointSet& points)
{
    morph::PointSet moved;
    morph::apply_affine(m, points, moved);
    const morph::PointSet want = newmat_product(m, points);
    ASSERT_EQ(moved.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_TRUE(same(moved[i].x, want[i].x)) << i;
        EXPECT_TRUE(same(moved[i].y, want[i].y)) << i;
        EXPECT_TRUE(same(moved[i].z, want[i].z)) << i;
    }
}

// Entries chosen to expose a different summation order: signed zeros (0 +
// -0 is +0), cancellation of huge terms, subnormals, infinities and NaN.
TEST(AffineTransform, EqualsNewmatProductBitForBit)
{
    const double table[] = {0.0, -0.0, 1.0, -1.0, 1e308, -1e308, 0.1, 3.3, 1e-310, -7.25, kInf, -kInf, kNaN};
    const size_t n_values = sizeof table / sizeof table[0];
    std::mt19937 gen(12);
    std::uniform_int_distribution<size_t> pick(0, n_values - 1);
    for (int trial = 0; trial < 200; trial++) {
        NEWMAT::Matrix m(4, 4);
        for (int r = 1; r <= 4; r++)
            for (int c = 1; c <= 4; c++) m(r, c) = r == 4 ? (c == 4 ? 1.0 : 0.0) : table[pick(gen)];
        morph::PointSet points(50);
        for (morph::MatchPoint& p : points) p = {table[pick(gen)], table[pick(gen)], table[pick(gen)]};
        expect_matches_newmat(m, points);
    }
}

TEST(AffineTransform, EqualsNewmatProductOnOrdinaryValues)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    NEWMAT::Matrix m(4, 4);
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 4; c++) m(r, c) = value(gen);
    morph::PointSet points(1000);
    for (morph::MatchPoint& p : points) p = {value(gen), value(gen), value(gen)};
    expect_matches_newmat(m, points);
}

TEST(AffineTransform, RowFourIsNotDividedOutAndEmptySetStaysEmpty)
{
    NEWMAT::Matrix m(4, 4);
    m = 0.0;
    m(1, 1) = m(2, 2) = m(3, 3) = 2.0;
    m(4, 4) = 5.0;
    morph::PointSet moved = {{9, 9, 9}};
    morph::apply_affine(m, {{1, 2, 3}}, moved);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].x, 2.0);
    EXPECT_EQ(moved[0].z, 6.0);
    morph::apply_affine(m, {}, moved);
    EXPECT_TRUE(moved.empty());
}

} // namespace
