// Normalization of a point set.
#include "correspondence/corrset_normalize.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace
{

// Runs f with standard output and standard error captured.
using testkit::capture;
using testkit::Captured;

// ---------------------------------------------------------- normalize_point_set

TEST(NormalizePoints, TwoPoints)
{
    // The centroid is (1,0,0) and the mean distance from it is 1, so the scale is 1 and the points
    // land at x = -1 and x = 1. The matrix then holds just the shift of -1.
    const std::vector<morph::MatchPoint> in{{0, 0, 0}, {2, 0, 0}};
    // Three old entries for two input points: the output must shrink as well as be overwritten.
    std::vector<morph::MatchPoint> out{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    NEWMAT::Matrix m; // 0 x 0: resized
    ASSERT_TRUE(morph::normalize_point_set(in, out, m));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].x, -1.0);
    EXPECT_EQ(out[1].x, 1.0);
    EXPECT_EQ(out[0].y, 0.0);
    EXPECT_EQ(out[1].z, 0.0);
    const double expected[4][4] = {{1, 0, 0, -1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ASSERT_EQ(m.Nrows(), 4);
    ASSERT_EQ(m.Ncols(), 4);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(m(r + 1, c + 1), expected[r][c]) << r << "," << c;
}

TEST(NormalizePoints, MatrixCarriesInputOntoOutputAndAliasingWorks)
{
    std::vector<morph::MatchPoint> pts{{1, 2, 3}, {-4, 0.5, 2}, {7, -1, 0}, {0, 0, 10}};
    // The call below overwrites pts, so the original coordinates are kept here to be mapped again
    // through the matrix.
    const std::vector<morph::MatchPoint> in = pts;
    NEWMAT::Matrix m(4, 4);
    m = 5.0; // every entry is rewritten
    ASSERT_TRUE(morph::normalize_point_set(pts, pts, m));
    double cx = 0, cy = 0, cz = 0, radius = 0;
    for (size_t i = 0; i < in.size(); i++) {
        // Only the diagonal and the last column are used, because the normalization scales and
        // shifts without mixing the axes.
        const double x = m(1, 1) * in[i].x + m(1, 4);
        const double y = m(2, 2) * in[i].y + m(2, 4);
        const double z = m(3, 3) * in[i].z + m(3, 4);
        EXPECT_NEAR(pts[i].x, x, 1e-12);
        EXPECT_NEAR(pts[i].y, y, 1e-12);
        EXPECT_NEAR(pts[i].z, z, 1e-12);
        cx += pts[i].x;
        cy += pts[i].y;
        cz += pts[i].z;
        radius += std::sqrt(pts[i].x * pts[i].x + pts[i].y * pts[i].y + pts[i].z * pts[i].z);
    }
    EXPECT_NEAR(cx, 0, 1e-12);
    EXPECT_NEAR(cy, 0, 1e-12);
    EXPECT_NEAR(cz, 0, 1e-12);
    // After normalization the mean distance of the four points from the origin is 1.
    EXPECT_NEAR(radius / 4, 1, 1e-12);
    for (int c = 1; c <= 3; c++) EXPECT_EQ(m(4, c), 0.0);
    EXPECT_EQ(m(4, 4), 1.0);
    EXPECT_EQ(m(1, 2), 0.0);
}

TEST(NormalizePoints, CoincidentPointsGiveNaNWithoutError)
{
    // The mean distance from the centroid is 0, so the scale becomes infinite, and the centred
    // coordinates, 0 times infinity, become NaN. The call still returns true, so callers must look
    // at the values themselves to notice.
    const std::vector<morph::MatchPoint> in{{3, 3, 3}, {3, 3, 3}, {3, 3, 3}};
    std::vector<morph::MatchPoint> out;
    NEWMAT::Matrix m;
    Captured c = capture([&] { return morph::normalize_point_set(in, out, m); });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "");
    ASSERT_EQ(out.size(), 3u);
    for (const morph::MatchPoint& p : out) EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z));
    EXPECT_TRUE(std::isinf(m(1, 1)));
}

TEST(NormalizePoints, EmptySetLeavesOutputsUntouched)
{
    // The odd 2 x 3 shape and the single old point reveal any resize or clearing done before the
    // empty input is refused.
    std::vector<morph::MatchPoint> out{{1, 2, 3}};
    NEWMAT::Matrix m(2, 3);
    m = 7.0;
    Captured c = capture([&] { return morph::normalize_point_set({}, out, m); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err, "ERROR: Input array is null! \n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].z, 3.0);
    EXPECT_EQ(m.Nrows(), 2);
    EXPECT_EQ(m(2, 3), 7.0);
}

} // namespace
