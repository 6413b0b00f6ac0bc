/*
 * Checks the least-squares fit of scaled rotations to paired points, and the parsing of model
 * names. The fitting tests share one path: make_transform builds a known matrix, moved carries
 * source points through it, in some tests the targets get noise, and fit_orthogonal_model has to
 * recover the map or a matrix of its model. Pairs are matched by index, so source and target must
 * keep the same order. Results are judged through max_difference, det3 and orthogonality instead
 * of by the fit's own numbers. Seeds are fixed, so a run repeats the same points and noise.
 */
#include "correspondence/model_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

using morph::Model;
using morph::OrthogonalFitSettings;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.14159265358979323846;

// A 4x4 transform: scale * rotation(angle about axis) * (mirror ? diag(-1,1,1) : I), then t.
NEWMAT::Matrix make_transform(double scale, double angle_deg, morph::MatchPoint axis, bool mirror, morph::MatchPoint t)
{
    // The axis may have any length but zero: it is scaled to a unit vector here, and a zero axis
    // would divide by zero and fill the matrix with NaN.
    const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const double x = axis.x / n, y = axis.y / n, z = axis.z / n;
    const double a = angle_deg * kPi / 180, c = std::cos(a), s = std::sin(a), one_minus_cos = 1 - c;
    // Rodrigues' formula for a turn by a about the unit axis. For the axis (0, 0, 1) it reduces to
    // the rows (c, -s, 0), (s, c, 0), (0, 0, 1).
    const double rotation[3][3] = {
        {c + x * x * one_minus_cos, x * y * one_minus_cos - z * s, x * z * one_minus_cos + y * s},
        {y * x * one_minus_cos + z * s, c + y * y * one_minus_cos, y * z * one_minus_cos - x * s},
        {z * x * one_minus_cos - y * s, z * y * one_minus_cos + x * s, c + z * z * one_minus_cos}};
    NEWMAT::Matrix m(4, 4);
    m = 0.0;
    // NEWMAT indices start at 1, the array's at 0. Negating column 0 reflects x before the
    // rotation acts, so the determinant becomes -scale^3 while the columns stay orthogonal and of
    // length scale.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m(i + 1, j + 1) = scale * rotation[i][j] * (mirror && j == 0 ? -1 : 1);
    m(1, 4) = t.x;
    m(2, 4) = t.y;
    m(3, 4) = t.z;
    m(4, 4) = 1;
    return m;
}

morph::MatchPoint apply(const NEWMAT::Matrix& m, const morph::MatchPoint& p)
{
    // The bottom row is not read: the matrix is taken to be affine, with (0, 0, 0, 1) there.
    return {m(1, 1) * p.x + m(1, 2) * p.y + m(1, 3) * p.z + m(1, 4),
            m(2, 1) * p.x + m(2, 2) * p.y + m(2, 3) * p.z + m(2, 4),
            m(3, 1) * p.x + m(3, 2) * p.y + m(3, 3) * p.z + m(3, 4)};
}

morph::PointSet random_points(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-50, 50);
    morph::PointSet pts(n);
    // Braced values are evaluated left to right, so the draws go to x, y and z in a fixed order
    // and a seed gives the same set on each call.
    for (morph::MatchPoint& p : pts) p = {u(gen), u(gen), u(gen)};
    return pts;
}

morph::PointSet moved(const NEWMAT::Matrix& m, const morph::PointSet& pts)
{
    morph::PointSet out;
    for (const morph::MatchPoint& p : pts) out.push_back(apply(m, p));
    return out;
}

double max_difference(const NEWMAT::Matrix& a, const NEWMAT::Matrix& b)
{
    double d = 0;
    for (int i = 1; i <= 4; i++)
        for (int j = 1; j <= 4; j++) d = std::max(d, std::fabs(a(i, j) - b(i, j)));
    return d;
}

double det3(const NEWMAT::Matrix& m)
{
    // Expansion along the first row of the upper left 3x3 block. The sign tells a mirror from a
    // proper rotation, and for a scaled rotation the size is the scale cubed, such as 8 at scale
    // 2.
    return m(1, 1) * (m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2)) - m(1, 2) * (m(2, 1) * m(3, 3) - m(2, 3) * m(3, 1)) +
           m(1, 3) * (m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1));
}

// The linear part L as s Q: s the cube root of |det L|, and the largest
// entry of |Q^T Q - I| (0 up to rounding for a rigid or similarity map).
struct Orthogonality {
    double scale, error;
};

Orthogonality orthogonality(const NEWMAT::Matrix& m)
{
    // The absolute value keeps the scale positive for a mirror, whose determinant is negative. The
    // linear part must not be singular, as the loop below divides by s * s.
    const double s = std::cbrt(std::fabs(det3(m)));
    double e = 0;
    for (int i = 1; i <= 3; i++)
        for (int j = 1; j <= 3; j++) {
            double g = 0;
            // g is the dot product of columns i and j. At scale 1.3 a column with itself gives
            // 1.69, which s * s brings back to 1; two different columns give 0.
            for (int k = 1; k <= 3; k++) g += m(k, i) * m(k, j);
            e = std::max(e, std::fabs(g / (s * s) - (i == j ? 1 : 0)));
        }
    return {s, e};
}

struct RecoveryCase {
    const char* name;
    // The three settings are, in order: fit the scale, the scale to use when it is not fitted, and
    // allow a mirror.
    OrthogonalFitSettings settings;
    double scale, angle_deg;
    morph::MatchPoint axis;
    bool mirror;
};

// Exact pairs give back the transform that made them, and its parameters.
TEST(ModelFit, RecoversKnownTransforms)
{
    const RecoveryCase cases[] = {
        {"rigid", {false, 1.0, false}, 1.0, 37, {1, 2, 3}, false},
        {"rigid, large angle", {false, 1.0, false}, 1.0, 171, {-1, 0.5, 2}, false},
        {"rigid at a fixed scale", {false, 0.25, false}, 0.25, 80, {0, 0, 1}, false},
        {"similarity", {true, 1.0, false}, 1.3, 120, {2, -1, 1}, false},
        {"similarity, shrinking", {true, 1.0, false}, 0.02, 15, {0, 1, 0}, false},
        {"rigid mirror", {false, 1.0, true}, 1.0, 64, {1, 1, -1}, true},
        {"similarity mirror", {true, 1.0, true}, 1.3, 140, {3, 1, 0}, true},
        {"mirror allowed, proper truth", {true, 1.0, true}, 2.0, 50, {1, 0, 1}, false},
    };
    // Five scattered points do not lie in one plane, which the rows that allow a mirror need to
    // have a single answer.
    const morph::PointSet source = random_points(5, 3);
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NEWMAT::Matrix truth = make_transform(c.scale, c.angle_deg, c.axis, c.mirror, {10, -20, 5});
        NEWMAT::Matrix fit(4, 4);
        ASSERT_TRUE(morph::fit_orthogonal_model(source, moved(truth, source), c.settings, fit));
        // This bound is looser than the ones below because it also covers the translation, which
        // carries the rounding of coordinates up to 50.
        EXPECT_LT(max_difference(fit, truth), 1e-9);

        const Orthogonality o = orthogonality(fit);
        EXPECT_NEAR(o.scale, c.scale, 1e-12);
        EXPECT_LT(o.error, 1e-12);
        // The last case allows a mirror but its truth has none, so permission alone must not bring
        // in a reflection.
        EXPECT_EQ(det3(fit) < 0, c.mirror);
    }
}

// Noisy pairs of an affine map still give a matrix exactly of its model,
// the translation matching the centroids.
TEST(ModelFit, NoisyPairsGiveExactModelMatrices)
{
    NEWMAT::Matrix affine = make_transform(1.1, 33, {1, -2, 0.5}, false, {3, 4, 5});
    affine(1, 2) += 0.15; // shear
    affine(3, 3) *= 1.2;  // unequal scale
    const morph::PointSet source = random_points(40, 7);
    morph::PointSet target = moved(affine, source);
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0, 0.5);
    for (morph::MatchPoint& p : target) p = {p.x + noise(gen), p.y + noise(gen), p.z + noise(gen)};

    // The fixed scale 1.7 is well away from the roughly 1.1 to 1.3 of the map, so it can come back
    // only if the setting is obeyed and not the data.
    const OrthogonalFitSettings settings[] = {{false, 1.0, false}, {true, 1.0, false}, {false, 1.7, false}};
    for (const OrthogonalFitSettings& s : settings) {
        NEWMAT::Matrix fit(4, 4);
        ASSERT_TRUE(morph::fit_orthogonal_model(source, target, s, fit));
        const Orthogonality o = orthogonality(fit);
        EXPECT_LT(o.error, 1e-12);
        EXPECT_GT(det3(fit), 0);
        if (!s.b_fit_scale) {
            EXPECT_NEAR(o.scale, s.d_rigid_scale, 1e-12);
        }
        // The least-squares translation carries the source centroid onto the target's.
        morph::MatchPoint cs, ct;
        // Sums stand in for centroids: both have 40 terms, so equal sums mean equal means. They
        // start from MatchPoint's default value, which has to be zero.
        for (size_t k = 0; k < source.size(); k++) {
            const morph::MatchPoint q = apply(fit, source[k]);
            cs = {cs.x + q.x, cs.y + q.y, cs.z + q.z};
            ct = {ct.x + target[k].x, ct.y + target[k].y, ct.z + target[k].z};
        }
        EXPECT_NEAR(cs.x, ct.x, 1e-9);
        EXPECT_NEAR(cs.y, ct.y, 1e-9);
        EXPECT_NEAR(cs.z, ct.z, 1e-9);
    }
}

// The least-squares rotation of a noisy rigid map: no small turn of the fit
// lowers the sum of squared residuals.
TEST(ModelFit, RigidFitIsLeastSquares)
{
    const NEWMAT::Matrix truth = make_transform(1.0, 75, {0.3, 1, -0.4}, false, {1, 2, 3});
    const morph::PointSet source = random_points(30, 5);
    morph::PointSet target = moved(truth, source);
    std::mt19937 gen(2);
    std::normal_distribution<double> noise(0, 2.0);
    for (morph::MatchPoint& p : target) p = {p.x + noise(gen), p.y + noise(gen), p.z + noise(gen)};
    NEWMAT::Matrix fit(4, 4);
    ASSERT_TRUE(morph::fit_orthogonal_model(source, target, {false, 1.0, false}, fit));
    auto sse = [&](const NEWMAT::Matrix& m) {
        double s = 0;
        for (size_t k = 0; k < source.size(); k++) {
            const morph::MatchPoint q = apply(m, source[k]);
            s += (q.x - target[k].x) * (q.x - target[k].x) + (q.y - target[k].y) * (q.y - target[k].y) +
                 (q.z - target[k].z) * (q.z - target[k].z);
        }
        return s;
    };
    const double best = sse(fit);
    const morph::MatchPoint axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Both directions about each axis are tried, because an angle that is slightly off would show
    // as a lower sum on one side only.
    for (const morph::MatchPoint& axis : axes)
        for (double deg : {-0.05, 0.05}) {
            const NEWMAT::Matrix turn = make_transform(1.0, deg, axis, false, {0, 0, 0});
            NEWMAT::Matrix turned = turn * fit;
            // Keep the centroids matched so that only the rotation changes.
            morph::MatchPoint c;
            for (const morph::MatchPoint& p : target) c = {c.x + p.x, c.y + p.y, c.z + p.z};
            const double n = static_cast<double>(target.size());
            c = {c.x / n, c.y / n, c.z / n};
            const morph::MatchPoint tc = apply(turn, c);
            // The fit puts the source centroid on c and the turn then moves it to tc, so taking
            // away tc - c brings it back to c. Without this the sum would also grow from the
            // shift, and the test would say little about the rotation.
            turned(1, 4) -= tc.x - c.x;
            turned(2, 4) -= tc.y - c.y;
            turned(3, 4) -= tc.z - c.z;
            EXPECT_GT(sse(turned), best);
        }
}

// A mirror image cannot be matched by a proper rotation: without mirror the
// fit stays a rotation (determinant +1); with it, the reflection is found.
TEST(ModelFit, MirrorOnlyWhenAllowed)
{
    const NEWMAT::Matrix truth = make_transform(1.0, 20, {1, 1, 1}, true, {0, 0, 0});
    const morph::PointSet source = random_points(8, 9);
    const morph::PointSet target = moved(truth, source);
    NEWMAT::Matrix fit(4, 4);
    ASSERT_TRUE(morph::fit_orthogonal_model(source, target, {false, 1.0, false}, fit));
    EXPECT_NEAR(det3(fit), 1, 1e-12);
    // With the mirror refused the call still succeeds with the best rotation it can find, so a
    // caller must look at the residuals to notice the bad match.
    EXPECT_GT(max_difference(fit, truth), 0.1);
    ASSERT_TRUE(morph::fit_orthogonal_model(source, target, {false, 1.0, true}, fit));
    EXPECT_NEAR(det3(fit), -1, 1e-12);
    EXPECT_LT(max_difference(fit, truth), 1e-9);
}

bool is_zero(const NEWMAT::Matrix& m)
{
    NEWMAT::Matrix zero(4, 4);
    zero = 0.0;
    return max_difference(m, zero) == 0;
}

// Samples that do not fix the rotation give the zero matrix; a plane fixes a
// rotation but not whether it is mirrored.
TEST(ModelFit, DegenerateSamplesGiveTheZeroMatrix)
{
    struct Case {
        const char* name;
        morph::PointSet source;
        OrthogonalFitSettings settings;
        bool degenerate;
    };
    // Collinear points leave a turn about their line free. In a plane, handedness settles the
    // third axis, so a rotation is found; once a mirror is allowed, flipping that axis fits
    // equally well and the answer is ambiguous.
    const Case cases[] = {
        {"coincident", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {true, 1.0, false}, true},
        {"collinear", {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {-3, -6, -9}, {0.5, 1, 1.5}}, {false, 1.0, false}, true},
        {"NaN", {{0, 0, 0}, {1, 0, 0}, {0, kNaN, 0}, {0, 0, 1}}, {true, 1.0, false}, true},
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 3, 0}}, {false, 1.0, false}, false},
        {"coplanar, mirror allowed", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 3, 0}}, {false, 1.0, true}, true},
        {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {true, 1.0, false}, false},
    };
    const NEWMAT::Matrix truth = make_transform(1.0, 30, {1, 0, 0}, false, {1, 1, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix fit(4, 4);
        // The matrix starts at 7 so that zeros can come only from the call itself.
        fit = 7.0;
        // A degenerate sample is not a failure: the call returns true and the zero matrix is the
        // signal, so callers have to test for it.
        ASSERT_TRUE(morph::fit_orthogonal_model(c.source, moved(truth, c.source), c.settings, fit));
        EXPECT_EQ(is_zero(fit), c.degenerate);
        if (!c.degenerate) {
            EXPECT_LT(max_difference(fit, truth), 1e-9);
        }
    }
}

TEST(ModelFit, RefusesTooFewPairsAndUnequalSides)
{
    NEWMAT::Matrix fit(4, 4);
    fit = 7.0;
    EXPECT_FALSE(morph::fit_orthogonal_model({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, {}, fit));
    EXPECT_FALSE(morph::fit_orthogonal_model(random_points(5, 1), random_points(4, 1), {}, fit));
    // A refusal differs from a degenerate sample: it returns false and leaves the matrix as it
    // was.
    EXPECT_EQ(fit(2, 3), 7.0);
}

TEST(ModelFit, ModelNames)
{
    const struct {
        const char* text;
        bool known;
        Model model;
    } cases[] = {{"affine", true, Model::affine}, {"similarity", true, Model::similarity},
                 {"rigid", true, Model::rigid},   {"Rigid", false, Model::affine},
                 {"", false, Model::affine},      {"rigid ", false, Model::affine}};
    for (const auto& c : cases) {
        // The unknown names expect affine, the value m starts with, so a refused name must not
        // leave another model behind. The match is exact in case and in spaces.
        Model m = Model::affine;
        EXPECT_EQ(morph::parse_model(c.text, m), c.known) << c.text;
        EXPECT_EQ(m, c.model) << c.text;
        if (c.known) {
            EXPECT_STREQ(morph::model_name(m), c.text);
        }
    }
}

} // namespace
