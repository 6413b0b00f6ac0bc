// Rigid and similarity fits of point pairs.
#include "correspondence/model_fit.h"

#include "correspondence/corrset_checks.h"
#include "support/math_constants.h"

#include <newmat/newmatap.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morph
{

namespace
{

// A singular value of the cross-covariance at most this share of the largest
// is a lost direction: rounding leaves about 1e-16 of it on collinear points,
// while a thin but real spread keeps far more.
constexpr double kLostDirectionRatio = 1e-12;

// Wraps the array in a struct so that a 3x3 matrix can be returned by value and passed to det3,
// which a bare C array cannot.
struct Mat3 {
    double m[3][3];
};

double det3(const Mat3& a)
{
    return determinant3(a.m);
}

// Copies the top left 3x3 block; newmat counts rows and columns from 1 and the array from 0, hence
// the shift by one.
Mat3 from_newmat(const NEWMAT::Matrix& a)
{
    Mat3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r.m[i][j] = a(i + 1, j + 1);
    return r;
}

} // namespace

MatchPoint centroid_of(const PointSet& points)
{
    MatchPoint c;
    for (const MatchPoint& p : points) {
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
    }
    const double n = static_cast<double>(points.size());
    c.x /= n;
    c.y /= n;
    c.z /= n;
    return c;
}

NEWMAT::Matrix transform_through(const double linear[3][3], const MatchPoint& from, const MatchPoint& to)
{
    const double f[3] = {from.x, from.y, from.z}, t[3] = {to.x, to.y, to.z};
    NEWMAT::Matrix m(4, 4);
    m = 0.0;
    for (int r = 0; r < 3; r++) {
        // Solves L from + shift = to for one row. With L = 2I, from.x = 1 and to.x = 5 the shift
        // is 5 - 2 = 3, and 2 * 1 + 3 gives 5 again.
        double shift = t[r];
        for (int k = 0; k < 3; k++) {
            m(r + 1, k + 1) = linear[r][k];
            shift -= linear[r][k] * f[k];
        }
        m(r + 1, 4) = shift;
    }
    m(4, 4) = 1;
    return m;
}

bool parse_model(const char* name, Model& model)
{
    // Names are compared through model_name, so the spelling lives in one place; a new model has
    // to be added to this list and to that switch.
    static constexpr Model kModels[] = {Model::affine, Model::similarity, Model::rigid};
    for (Model m : kModels)
        if (std::strcmp(name, model_name(m)) == 0) {
            model = m;
            return true;
        }
    return false;
}

const char* model_name(Model model)
{
    switch (model) {
    case Model::similarity: return "similarity";
    case Model::rigid: return "rigid";
    case Model::affine: break;
    }
    return "affine";
}

bool fit_orthogonal_model(const PointSet& arr_source, const PointSet& arr_target, const OrthogonalFitSettings& settings,
                          NEWMAT::Matrix& x4x4_t)
{
    const size_t n = arr_source.size();
    if (n < static_cast<size_t>(kMinOrthogonalPairs) || arr_target.size() != n) return false;
    if (x4x4_t.Nrows() != 4 || x4x4_t.Ncols() != 4) x4x4_t.ReSize(4, 4);
    // From here on each early return of true leaves the zero matrix, which fit_sample in the
    // RANSAC code recognises with IsZero as a degenerate fit.
    x4x4_t = 0.0;
    if (!std::all_of(arr_source.begin(), arr_source.end(), finite_point) ||
        !std::all_of(arr_target.begin(), arr_target.end(), finite_point) ||
        (!settings.b_fit_scale && !std::isfinite(settings.d_rigid_scale)))
        return true;

    const MatchPoint mu_s = centroid_of(arr_source), mu_t = centroid_of(arr_target);
    // Cross-covariance (target rows, source columns) and the source's variance.
    NEWMAT::Matrix covariance(3, 3);
    covariance = 0.0;
    double d_var_source = 0;
    for (size_t k = 0; k < n; k++) {
        const double s[3] = {arr_source[k].x - mu_s.x, arr_source[k].y - mu_s.y, arr_source[k].z - mu_s.z};
        const double t[3] = {arr_target[k].x - mu_t.x, arr_target[k].y - mu_t.y, arr_target[k].z - mu_t.z};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) covariance(i + 1, j + 1) += t[i] * s[j];
        d_var_source += s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    }
    // Finite coordinates can still overflow when squared, and a zero variance means that all
    // source points coincide; the variance is also the divisor of the fitted scale below.
    if (!std::isfinite(d_var_source) || d_var_source == 0) return true;

    NEWMAT::DiagonalMatrix singular_values;
    NEWMAT::Matrix left_vectors, right_vectors;
    try {
        NEWMAT::SVD(covariance, singular_values, left_vectors, right_vectors, true, true);
    } catch (NEWMAT::ConvergenceException&) {
        return true;
    }
    const double d_lost = kLostDirectionRatio * singular_values(1);
    // The negated comparison also catches NaN. The tests rely on the singular values being in
    // descending order: with 4, 1e-13 and 0 the limit is 4e-12, so the second direction counts as
    // lost. Without mirror the third may vanish, since the determinant's sign then settles that
    // direction.
    if (!(singular_values(1) > 0) || singular_values(2) <= d_lost ||
        (settings.b_mirror && singular_values(3) <= d_lost))
        return true;

    // A reflection fits better than any rotation exactly when det(U V^T) < 0;
    // without mirror the weakest direction is flipped instead.
    double d_sign = 1;
    // The product of the two determinants equals det(U V^T), so the product matrix need not be
    // formed first.
    if (!settings.b_mirror && det3(from_newmat(left_vectors)) * det3(from_newmat(right_vectors)) < 0) d_sign = -1;
    const double signs[3] = {1, 1, d_sign};

    double rotation[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v = 0;
            for (int k = 0; k < 3; k++) v += left_vectors(i + 1, k + 1) * signs[k] * right_vectors(j + 1, k + 1);
            rotation[i][j] = v;
        }

    double c = settings.d_rigid_scale;
    // Neither the covariance nor the variance is divided by n, so the count cancels. For source
    // points (1,0,0), (-1,0,0), (0,1,0), (0,-1,0) and targets twice as far out, the singular
    // values are 4, 4, 0 and the variance is 4, giving c = 8 / 4 = 2.
    if (settings.b_fit_scale)
        c = (singular_values(1) * signs[0] + singular_values(2) * signs[1] + singular_values(3) * signs[2]) /
            d_var_source;

    const double mu[3] = {mu_s.x, mu_s.y, mu_s.z};
    const double nu[3] = {mu_t.x, mu_t.y, mu_t.z};
    for (int i = 0; i < 3; i++) {
        double r_mu = 0;
        for (int j = 0; j < 3; j++) {
            x4x4_t(i + 1, j + 1) = c * rotation[i][j];
            r_mu += rotation[i][j] * mu[j];
        }
        x4x4_t(i + 1, 4) = nu[i] - c * r_mu;
    }
    x4x4_t(4, 4) = 1;
    return true;
}

bool orthogonal_part(const NEWMAT::Matrix& x4x4, double rotation[3][3], double& d_scale)
{
    NEWMAT::Matrix linear(3, 3);
    for (int i = 1; i <= 3; i++)
        for (int j = 1; j <= 3; j++) {
            if (!std::isfinite(x4x4(i, j))) return false;
            linear(i, j) = x4x4(i, j);
        }
    NEWMAT::DiagonalMatrix singular_values;
    NEWMAT::Matrix left_vectors, right_vectors;
    try {
        NEWMAT::SVD(linear, singular_values, left_vectors, right_vectors, true, true);
    } catch (NEWMAT::ConvergenceException&) {
        return false;
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v = 0;
            for (int k = 0; k < 3; k++) v += left_vectors(i + 1, k + 1) * right_vectors(j + 1, k + 1);
            rotation[i][j] = v;
        }
    // Singular values are not negative, so the scale carries no sign even when R is a reflection.
    // Values 4, 2, 1 give the cube root of 8, which is 2; a singular linear part gives about 0 and
    // still succeeds.
    d_scale = std::cbrt(singular_values(1) * singular_values(2) * singular_values(3));
    return true;
}

double rotation_angle_deg(const double rotation_from[3][3], const double rotation_to[3][3])
{
    constexpr double kHalfTurnDeg = 180;
    Mat3 a, b;
    // The size is taken from the member because the parameter is really a pointer, whose sizeof
    // would not cover the nine doubles.
    std::memcpy(a.m, rotation_from, sizeof a.m);
    std::memcpy(b.m, rotation_to, sizeof b.m);
    if ((det3(a) < 0) != (det3(b) < 0)) return kHalfTurnDeg;
    // trace(R1^T R2) = 1 + 2 cos(angle)
    double trace = 0;
    // The trace of R1^T R2 is the sum of products of equal entries, so no matrix product is
    // needed.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) trace += rotation_from[k][i] * rotation_to[k][i];
    // Rounding can push the cosine just past 1, where acos gives NaN, and pick_distinct would then
    // take equal rotations for distinct ones. A trace of 3 gives 0 degrees, 1 gives 90 and -1
    // gives 180.
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kHalfTurnDeg / morph::kPi;
}

} // namespace morph
