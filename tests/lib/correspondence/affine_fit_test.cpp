// The affine fit and the inverse-projection error.
#include "correspondence/affine_fit.h"

#include "tests/lib/correspondence/affine_cases.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

namespace
{

using namespace affine_cases;

// ---------------------------------------------------------------- the fit

TEST(AffineFit, RecoversExactMapsFromFiveOrMorePairs)
{
    // Each map is applied to the first n_pairs points of kSpread to make the targets, so the
    // expected matrix is known in advance and the tolerance of 1e-9 only has to cover rounding.
    // Five is the smallest count the fit accepts, so two of the cases sit right on that limit.
    const struct {
        const char* name;
        Affine map;
        size_t n_pairs;
    } cases[] = {
        {"identity, five pairs", kIdentity, 5},
        {"rotation, anisotropic scale, translation, five pairs", kRotScaleMove, 5},
        {"shear, eight pairs", kShear, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The offset is cast because vector iterators take a signed difference while n_pairs is a
        // size_t.
        const std::vector<morph::MatchPoint> src(kSpread.begin(), kSpread.begin() + static_cast<long>(c.n_pairs));
        NEWMAT::Matrix fit(2, 2); // resized by the fit
        Captured r = capture([&] { return morph::fit_affine_3d(src, apply(c.map, src), fit); });
        EXPECT_TRUE(r.ok);
        // A good fit is silent on both streams, which sets it apart from a degenerate sample: that
        // also returns true but prints a line.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_matrix_is(fit, c.map, 1e-9);
    }
}

TEST(AffineFit, RefusesFourOrFewerPairsAndUnequalSides)
{
    // All four sets are prefixes of kSpread, so a refusal here comes from the counts and not from
    // badly placed points.
    const std::vector<morph::MatchPoint> five(kSpread.begin(), kSpread.begin() + 5);
    const std::vector<morph::MatchPoint> four(kSpread.begin(), kSpread.begin() + 4);
    const std::vector<morph::MatchPoint> three(kSpread.begin(), kSpread.begin() + 3);
    const std::vector<morph::MatchPoint> six(kSpread.begin(), kSpread.begin() + 6);
    // Each pair gives three equations, so five pairs give 15 and are the first count to cover the
    // 13 unknowns. Source i is paired with target i, which is why five against six is refused
    // although both sides are large enough alone.
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> src, tar;
    } cases[] = {
        {"three pairs", three, three},
        {"four pairs: 12 equations for 13 unknowns", four, four},
        {"five sources, six targets", five, six},
        {"no pairs", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7 is a marker: a call that cleared or partly wrote its output before checking the
        // input would fail the all_equal check below.
        NEWMAT::Matrix fit = filled(7);
        Captured r = capture([&] { return morph::fit_affine_3d(c.src, c.tar, fit); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, kInvalid);
        EXPECT_TRUE(all_equal(fit, 7)) << "output must stay untouched";
    }
}

TEST(AffineFit, DegenerateSampleGivesZeroMatrix)
{
    const std::vector<morph::MatchPoint> five(kSpread.begin(), kSpread.begin() + 5);
    const std::vector<morph::MatchPoint> same_point(5, morph::MatchPoint{1, 2, 3});
    std::vector<morph::MatchPoint> with_nan = five;
    // A single NaN coordinate among the fifteen is enough to make the whole sample degenerate.
    with_nan[2].y = kNaN;
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> src, tar;
    } cases[] = {
        {"coincident sources", same_point, five},
        {"coincident targets", five, same_point},
        {"a NaN source", with_nan, five},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix fit = filled(7);
        Captured r = capture([&] { return morph::fit_affine_3d(c.src, c.tar, fit); });
        // A degenerate sample is not a refusal: the call returns true, its line goes to standard
        // output, and the matrix is zero everywhere, element (4,4) included. The return value
        // alone does not tell a caller that the fit is usable.
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.out, "Degenerate singular values in SVD! \n");
        EXPECT_TRUE(all_equal(fit, 0));
    }
}

// ---------------------------------------------------------- the error table

TEST(InvpErr, TableAndTotalOfNearestDistances)
{
    const std::vector<morph::MatchPoint> points_a = {{0, 0, 0}, {3, 4, 0}};
    const std::vector<morph::MatchPoint> points_b = {{0, 0, 0}, {1, 0, 0}, {5, 5, 5}};
    NEWMAT::Matrix fit(4, 4);
    fit = 0.0;
    fit(1, 1) = fit(2, 2) = fit(3, 3) = fit(4, 4) = 1;
    fit(1, 4) = 1; // B moved by +1 in x: (1,0,0), (2,0,0), (6,5,5)
    // Stale contents of another size and an impossible total show that both outputs are replaced
    // and not added to.
    morph::ValueMatrix table = {{99}};
    double total = -1;
    ASSERT_TRUE(morph::inverse_projection_errors(points_a, points_b, fit, table, total));
    ASSERT_EQ(table.size(), 2u);
    ASSERT_EQ(table[0].size(), 3u);
    // Rows belong to A and columns to the moved B. For A[1] = (3,4,0) and the moved point (2,0,0)
    // the entry is sqrt(1 + 16) = sqrt(17).
    EXPECT_DOUBLE_EQ(table[0][0], 1);
    EXPECT_DOUBLE_EQ(table[0][1], 2);
    EXPECT_DOUBLE_EQ(table[0][2], std::sqrt(36.0 + 25 + 25));
    EXPECT_DOUBLE_EQ(table[1][0], std::sqrt(20.0));
    EXPECT_DOUBLE_EQ(table[1][1], std::sqrt(17.0));
    EXPECT_DOUBLE_EQ(table[1][2], std::sqrt(9.0 + 1 + 25));
    // The total adds the smallest entry of each row: 1 from the first, and sqrt(17) from the
    // second, where it beats sqrt(20) and sqrt(35).
    EXPECT_DOUBLE_EQ(total, 1 + std::sqrt(17.0));
}

TEST(InvpErr, NonFiniteTransformLeavesEveryMinimumAt1e38)
{
    const std::vector<morph::MatchPoint> points_a(kSpread.begin(), kSpread.begin() + 6);
    // Distances to points moved by such a matrix are NaN or infinite, and neither compares below
    // the running minimum, so each row keeps its starting value.
    for (double v : {kNaN, kInf}) {
        SCOPED_TRACE(v);
        morph::ValueMatrix table;
        double total = 0;
        ASSERT_TRUE(morph::inverse_projection_errors(points_a, kSpread, filled(v), table, total));
        // The expected total is built by six additions, as a running sum would be, because the
        // comparison is exact and one multiplication by 6 could round differently.
        double expected = 0;
        for (int i = 0; i < 6; i++) expected += morph::kRunningMinStart;
        EXPECT_EQ(total, expected);
    }
}

TEST(InvpErr, RefusesEmptySetsAndNon4x4Transforms)
{
    const std::vector<morph::MatchPoint> points_a(kSpread.begin(), kSpread.begin() + 3);
    // The shape cases pass non-empty sets, so only the matrix can be at fault. The two messages
    // differ, which shows which check refused the call.
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> a, b;
        int rows, cols;
        const char* err;
    } cases[] = {
        {"empty A", {}, points_a, 4, 4, kInvalid},
        {"empty B", points_a, {}, 4, 4, kInvalid},
        {"3x4 transform", points_a, points_a, 3, 4, "ERROR: Input affine matrix is invalid! \n"},
        {"4x3 transform", points_a, points_a, 4, 3, "ERROR: Input affine matrix is invalid! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix fit(c.rows, c.cols);
        fit = 1.0;
        morph::ValueMatrix table;
        double total = 0;
        Captured r = capture([&] { return morph::inverse_projection_errors(c.a, c.b, fit, table, total); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
