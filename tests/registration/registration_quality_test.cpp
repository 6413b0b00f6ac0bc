// The quality figures: distance summaries, the reading of a matrix, and the
// verdict on moved sets that do and do not lie on the fixed one.
#include "registration/registration_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// Three tests feed hand-made inputs with known answers to the quality functions. Distance lists
// are summarized, matrices are composed from chosen parts and taken apart again, and synthetic
// point lines are judged against a fixed line. For the verdicts, line_points supplies the fixed
// set and result_with wraps each moved set in a result with identity matrices and index-to-index
// matches, so the cases differ only in where the points lie.
constexpr double kPi = 3.14159265358979323846;

TEST(RegistrationQuality, DistanceSummary)
{
    struct Case {
        std::vector<double> d;
        double rms, median, max;
    };
    // The lists are unsorted on purpose of the median: {4, 0, 3} sorts to 0, 3, 4 and gives 3,
    // while the even-sized {1, 4, 2, 3} averages the middle two, 2 and 3, to 2.5. An empty list
    // must give zeros, not a division by zero.
    const std::vector<Case> cases = {
        {{}, 0, 0, 0},
        {{3}, 3, 3, 3},
        {{4, 0, 3}, std::sqrt(25.0 / 3), 3, 4},
        {{1, 4, 2, 3}, std::sqrt(30.0 / 4), 2.5, 4},
    };
    for (const Case& c : cases) {
        const morph::DistanceSummary s = morph::summarize_distances(c.d);
        EXPECT_EQ(s.count, static_cast<int>(c.d.size()));
        EXPECT_DOUBLE_EQ(s.rms, c.rms);
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.max, c.max);
    }
}

// L = R(axis z, angle) * diag(s) * (I + U) [* diag(-1, 1, 1)], read back.
TEST(RegistrationQuality, MatrixReadingRecoversItsParts)
{
    struct Case {
        double angle_deg;
        double s[3];
        double u[3];
        bool mirror;
    };
    const std::vector<Case> cases = {
        {0, {1, 1, 1}, {0, 0, 0}, false},
        {30, {1.2, 0.9, 1.1}, {0.05, -0.02, 0.08}, false},
        {120, {0.8, 1.3, 1}, {0, 0.1, 0}, true},
        {180, {1, 1, 1}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const double a = c.angle_deg * kPi / 180;
        const double R[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
        // This is diag(s) * (I + U), so each shear is scaled by its row: with s = 1.2, 0.9, 1.1
        // and u = 0.05, -0.02, 0.08 the entries above the diagonal are 0.06, -0.024 and 0.072.
        const double T[3][3] = {
            {c.s[0], c.s[0] * c.u[0], c.s[0] * c.u[1]}, {0, c.s[1], c.s[1] * c.u[2]}, {0, 0, c.s[2]}};
        // Must start at zero because the product is accumulated with +=.
        double m[4][4] = {};
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                for (int k = 0; k < 3; k++) m[i][j] += R[i][k] * T[k][j];
                // Negating column 0 once its sum is complete equals multiplying by the mirror on
                // the right.
                if (c.mirror && j == 0) m[i][j] = -m[i][j];
            }
            m[i][3] = 10.0 * (i + 1);
        }
        m[3][3] = 1;
        const morph::MatrixReading r = morph::read_matrix(m);
        SCOPED_TRACE(c.angle_deg);
        EXPECT_EQ(r.mirror, c.mirror);
        EXPECT_NEAR(r.rotation_deg, c.angle_deg, 1e-9);
        // A zero rotation has no defined axis. The sign is ignored because at 180 degrees z and -z
        // describe the same turn.
        if (c.angle_deg > 0) {
            EXPECT_NEAR(std::fabs(r.rotation_axis[2]), 1, 1e-9);
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(r.scales[k], c.s[k], 1e-12);
            EXPECT_NEAR(r.shear[k], c.u[k], 1e-12);
            EXPECT_EQ(r.translation[k], 10.0 * (k + 1));
        }
        // The rotation and I + U both have determinant 1, leaving the product of the scales,
        // negated by a mirror: the third case gives -(0.8 * 1.3 * 1) = -1.04.
        EXPECT_NEAR(r.determinant, (c.mirror ? -1 : 1) * c.s[0] * c.s[1] * c.s[2], 1e-12);
    }
}

// A line of points one unit apart, so that the unit is 1.
morph::PointSet line_points(int n)
{
    morph::PointSet p;
    for (int i = 0; i < n; i++) p.push_back({double(i), 0, 0});
    return p;
}

morph::RegistrationResult result_with(const morph::PointSet& moved)
{
    morph::RegistrationResult r;
    r.moved = moved;
    for (int k = 0; k < 4; k++) r.ransac_matrix[k][k] = r.matrix[k][k] = 1;
    // Moved point i is paired with fixed point i, so moved must not be longer than the fixed set;
    // the half set simply yields 50 matches.
    for (size_t i = 0; i < moved.size(); i++) r.matches.emplace_back(static_cast<int>(i), static_cast<int>(i));
    return r;
}

TEST(RegistrationQuality, VerdictAndFinalPairs)
{
    const morph::PointSet fixed = line_points(100);
    struct Case {
        const char* what;
        morph::PointSet moved;
        morph::Verdict verdict;
    };
    morph::PointSet jittered = fixed, half = fixed, off = fixed, collapsed = fixed, sideways = fixed;
    for (size_t i = 0; i < fixed.size(); i++) {
        jittered[i].y = (i % 2 ? 0.1 : -0.1);
        off[i].y = 10;
        // Point i lands at 0.01 * i, so all 100 points lie within 0.5 of some fixed point, yet
        // fixed points up to x = 99 are left far from any moved one. Nearness of the moved points
        // alone would not expose this.
        collapsed[i] = {0.01 * double(i), 0, 0};
        sideways[i].y = 1.2; // every node within 2 units, none close
    }
    half.resize(50);
    const std::vector<Case> cases = {
        {"on the fixed set", fixed, morph::Verdict::good},
        {"jittered", jittered, morph::Verdict::good},
        {"half the tree", half, morph::Verdict::good},
        {"far away", off, morph::Verdict::failed},
        {"collapsed onto one end", collapsed, morph::Verdict::failed},
        {"beside it", sideways, morph::Verdict::doubtful},
    };
    for (const Case& c : cases) {
        const morph::RegistrationResult r = result_with(c.moved);
        const morph::RegistrationQuality q = morph::assess_registration(fixed, c.moved, r, 1.0);
        EXPECT_EQ(q.verdict, c.verdict) << c.what;
        // Final pairs are the matches within 2 units after the transform.
        for (size_t k = 0; k < q.final_pairs.size(); k++) EXPECT_LE(q.final_distances[k], morph::kCloseUnits);
        // The result carries the same identity in ransac_matrix and matrix, so both counts are
        // expected to agree.
        EXPECT_EQ(q.final_pairs.size(), static_cast<size_t>(q.ransac_inliers)) << c.what;
    }
    // A unit that is no length falls back to 1.
    EXPECT_EQ(morph::assess_registration(fixed, fixed, result_with(fixed), 0).unit, 1);
    // NaN compares false with everything, so a plain test for unit <= 0 would not catch it.
    EXPECT_EQ(morph::assess_registration(fixed, fixed, result_with(fixed), NAN).unit, 1);
}

} // namespace
