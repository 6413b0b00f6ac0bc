#include "registration/matrix_reading.h"

#include "support/determinant3.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Below this sine the axis of a rotation is read from its symmetric part.
constexpr double kSmallSine = 1e-6;

} // namespace

MatrixReading read_matrix(const double matrix[4][4])
{
    MatrixReading r;
    double L[3][3];
    for (int i = 0; i < 3; i++) {
        r.translation[i] = matrix[i][3];
        for (int j = 0; j < 3; j++) L[i][j] = matrix[i][j];
    }
    r.determinant = determinant3(L);
    r.mirror = r.determinant < 0;
    // A mirror is read as one in x, taken off before the decomposition.
    if (r.mirror)
        for (int i = 0; i < 3; i++) L[i][0] = -L[i][0];

    // Gram-Schmidt on the columns: L = Q * T, T upper triangular with a
    // positive diagonal.
    double Q[3][3] = {}, T[3][3] = {};
    for (int c = 0; c < 3; c++) {
        double v[3] = {L[0][c], L[1][c], L[2][c]};
        for (int k = 0; k < c; k++) {
            const double dot = Q[0][k] * L[0][c] + Q[1][k] * L[1][c] + Q[2][k] * L[2][c];
            T[k][c] = dot;
            for (int i = 0; i < 3; i++) v[i] -= dot * Q[i][k];
        }
        const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        T[c][c] = norm;
        for (int i = 0; i < 3; i++) Q[i][c] = norm > 0 ? v[i] / norm : 0;
    }
    for (int i = 0; i < 3; i++) r.scales[i] = T[i][i];
    r.shear[0] = T[0][0] > 0 ? T[0][1] / T[0][0] : 0;
    r.shear[1] = T[0][0] > 0 ? T[0][2] / T[0][0] : 0;
    r.shear[2] = T[1][1] > 0 ? T[1][2] / T[1][1] : 0;

    const double c = std::clamp((Q[0][0] + Q[1][1] + Q[2][2] - 1) / 2, -1.0, 1.0);
    const double angle = std::acos(c);
    r.rotation_deg = angle * 180 / kPi;
    double axis[3] = {Q[2][1] - Q[1][2], Q[0][2] - Q[2][0], Q[1][0] - Q[0][1]};
    double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (std::sin(angle) < kSmallSine && angle > kPi / 2) {
        // Near a half turn the skew part vanishes: the axis is the column of
        // (Q + I) / 2 with the largest diagonal.
        int k = 0;
        for (int i = 1; i < 3; i++)
            if (Q[i][i] > Q[k][k]) k = i;
        for (int i = 0; i < 3; i++) axis[i] = (Q[i][k] + (i == k ? 1.0 : 0.0)) / 2;
        norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    }
    if (norm > 0)
        for (int i = 0; i < 3; i++) r.rotation_axis[i] = axis[i] / norm;
    return r;
}

} // namespace morph
