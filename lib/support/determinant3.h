// The determinant of a 3x3 matrix, for the fits, the matrix reading and the
// principal-axis frame alike.
#ifndef SUPPORT_DETERMINANT3_H
#define SUPPORT_DETERMINANT3_H

namespace morph
{

// The determinant of a 3x3 matrix (by its first row).
inline double determinant3(const double a[3][3])
{
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

} // namespace morph

#endif
