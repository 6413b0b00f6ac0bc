#include "verdict/matrix_reading.h"

#include "support/determinant3.h"
#include "support/math_constants.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace
{

// Below this sine the axis of a rotation is read from its symmetric part.
constexpr double kSmallSine = 1e-6;

// Eigenvalues of a symmetric 3x3 matrix, ascending (the trigonometric solution).
void symmetric_eigenvalues(const double a[3][3], double out[3])
{
    const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double q = (a[0][0] + a[1][1] + a[2][2]) / 3;
    if (p1 == 0) {
        out[0] = a[0][0];
        out[1] = a[1][1];
        out[2] = a[2][2];
        std::sort(out, out + 3);
        return;
    }
    const double p2 =
        (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) + (a[2][2] - q) * (a[2][2] - q) + 2 * p1;
    const double p = std::sqrt(p2 / 6);
    double b[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) b[i][j] = (a[i][j] - (i == j ? q : 0)) / p;
    const double phi = std::acos(std::clamp(determinant3(b) / 2, -1.0, 1.0)) / 3;
    out[2] = q + 2 * p * std::cos(phi);
    out[0] = q + 2 * p * std::cos(phi + 2 * kPi / 3);
    out[1] = 3 * q - out[0] - out[2];
}

// The inverse by cofactors; false when singular.
bool inverse3(const double a[3][3], double out[3][3])
{
    const double det = determinant3(a);
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            out[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
        }
    return true;
}

// The orthogonal factor of the polar decomposition, by the Newton iteration
// X <- (g X + X^-T / g) / 2 with determinant scaling g; false when singular.
bool polar_rotation(const double a[3][3], double r[3][3])
{
    // Rounds at most: from a scaled start the iteration settles in under ten.
    constexpr int kPolarRounds = 60;
    constexpr double kPolarSettled = 1e-15;
    double x[3][3], inv[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) x[i][j] = a[i][j];
    for (int round = 0; round < kPolarRounds; round++) {
        if (!inverse3(x, inv)) return false;
        const double g = std::cbrt(1 / std::fabs(determinant3(x)));
        double change = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                const double next = 0.5 * (g * x[i][j] + inv[j][i] / g);
                change = std::max(change, std::fabs(next - x[i][j]));
                x[i][j] = next;
            }
        if (!std::isfinite(change)) return false;
        if (change <= kPolarSettled) break;
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = x[i][j];
    return true;
}

// A unit eigenvector of symmetric p for eigenvalue s: the longest cross
// product of two rows of p - s I. False when p - s I has rank below 2.
bool eigenvector_of(const double p[3][3], double s, double v[3])
{
    double b[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) b[i][j] = p[i][j] - (i == j ? s : 0);
    double best = 0;
    for (int m = 0; m < 3; m++) {
        const double* u = b[m];
        const double* w = b[(m + 1) % 3];
        const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double n = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (n > best) {
            best = n;
            for (int k = 0; k < 3; k++) v[k] = c[k] / n;
        }
    }
    return best > 0;
}

} // namespace

AxisReading read_axes(const double matrix[4][4], double alike_ratio, double axis_bound)
{
    AxisReading out;
    // Read at unit size, so that a transform of any scale reads alike.
    double norm = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) norm = std::max(norm, std::fabs(matrix[i][j]));
    if (!(norm > 0) || !std::isfinite(norm)) return out;
    double a[3][3], r[3][3], p[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) a[i][j] = matrix[i][j] / norm;
    if (!polar_rotation(a, r)) return out;
    // P = R^T A, made exactly symmetric.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            p[i][j] = 0;
            for (int k = 0; k < 3; k++) p[i][j] += r[k][i] * a[k][j];
        }
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++) p[i][j] = p[j][i] = 0.5 * (p[i][j] + p[j][i]);
    double s[3];
    symmetric_eigenvalues(p, s);
    if (!(s[0] > 0)) return out;
    out.valid = true;
    for (int k = 0; k < 3; k++) out.scales[k] = s[k] * norm;
    // The odd one out: the lowest with the upper two alike, or the highest
    // with the lower two alike, whichever pair is closer.
    const bool low_odd = s[1] / s[2] >= s[0] / s[1];
    const double odd = low_odd ? s[0] : s[2];
    const double pair_ratio = low_odd ? s[1] / s[2] : s[0] / s[1];
    const double pair = low_odd ? std::sqrt(s[1] * s[2]) : std::sqrt(s[0] * s[1]);
    const double scale = odd / pair;
    double q[3] = {0, 0, 1};
    out.imaging = pair_ratio >= alike_ratio && std::min(scale, 1 / scale) < alike_ratio &&
                  std::min(scale, 1 / scale) >= axis_bound && eigenvector_of(p, odd, q);
    double kept[3][3], taken[3][3];
    const double uniform = std::cbrt(s[0] * s[1] * s[2]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const double qq = out.imaging ? (odd - pair) * q[i] * q[j] : 0;
            taken[i][j] = p[i][j] - qq;
            kept[i][j] = out.imaging ? (i == j ? pair : 0) + qq : (i == j ? uniform : 0);
        }
    if (out.imaging) {
        out.imaging_scale = scale;
        for (int k = 0; k < 3; k++) out.imaging_axis[k] = q[k];
        out.axis_ratio = pair_ratio;
    } else {
        out.axis_ratio = s[0] / s[2];
    }
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double lt = 0, ls = 0;
            for (int k = 0; k < 3; k++) {
                lt += r[i][k] * taken[k][j];
                ls += r[i][k] * kept[k][j];
            }
            out.rest[i][j] = lt * norm;
            out.similar[i][j] = ls * norm;
        }
        out.rest[i][3] = matrix[i][3];
    }
    out.rest[3][3] = 1;
    return out;
}

MatrixReading read_matrix(const double matrix[4][4])
{
    MatrixReading r;
    double linear[3][3];
    for (int i = 0; i < 3; i++) {
        r.translation[i] = matrix[i][3];
        for (int j = 0; j < 3; j++) linear[i][j] = matrix[i][j];
    }
    r.determinant = determinant3(linear);
    r.mirror = r.determinant < 0;
    // A mirror is read as one in x, taken off before the decomposition.
    if (r.mirror)
        for (int i = 0; i < 3; i++) linear[i][0] = -linear[i][0];

    // Gram-Schmidt on the columns: L = Q * T, T upper triangular with a
    // positive diagonal.
    double rotation[3][3] = {}, upper[3][3] = {};
    for (int c = 0; c < 3; c++) {
        double v[3] = {linear[0][c], linear[1][c], linear[2][c]};
        for (int k = 0; k < c; k++) {
            const double dot =
                rotation[0][k] * linear[0][c] + rotation[1][k] * linear[1][c] + rotation[2][k] * linear[2][c];
            upper[k][c] = dot;
            for (int i = 0; i < 3; i++) v[i] -= dot * rotation[i][k];
        }
        const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        upper[c][c] = norm;
        for (int i = 0; i < 3; i++) rotation[i][c] = norm > 0 ? v[i] / norm : 0;
    }
    for (int i = 0; i < 3; i++) r.scales[i] = upper[i][i];
    r.shear[0] = upper[0][0] > 0 ? upper[0][1] / upper[0][0] : 0;
    r.shear[1] = upper[0][0] > 0 ? upper[0][2] / upper[0][0] : 0;
    r.shear[2] = upper[1][1] > 0 ? upper[1][2] / upper[1][1] : 0;

    const double c = std::clamp((rotation[0][0] + rotation[1][1] + rotation[2][2] - 1) / 2, -1.0, 1.0);
    const double angle = std::acos(c);
    r.rotation_deg = angle * 180 / kPi;
    double axis[3] = {rotation[2][1] - rotation[1][2], rotation[0][2] - rotation[2][0],
                      rotation[1][0] - rotation[0][1]};
    double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (std::sin(angle) < kSmallSine && angle > kPi / 2) {
        // Near a half turn the skew part vanishes: the axis is the column of
        // (Q + I) / 2 with the largest diagonal.
        int k = 0;
        for (int i = 1; i < 3; i++)
            if (rotation[i][i] > rotation[k][k]) k = i;
        for (int i = 0; i < 3; i++) axis[i] = (rotation[i][k] + (i == k ? 1.0 : 0.0)) / 2;
        norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    }
    if (norm > 0)
        for (int i = 0; i < 3; i++) r.rotation_axis[i] = axis[i] / norm;
    return r;
}

} // namespace morph
