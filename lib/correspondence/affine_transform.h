// The affine point transform: rows 1 to 3 of a 4x4 matrix applied to
// (x, y, z, 1). Every moved point of the engine and of treepair comes from
// here, so that their bytes agree.
#ifndef CORRESPONDENCE_AFFINE_TRANSFORM_H
#define CORRESPONDENCE_AFFINE_TRANSFORM_H

#include "correspondence/corrset_types.h"

#include <newmat/newmat.h>

namespace morph
{

// Rows 1 to 3 of a 4x4 matrix, out of newmat, so that threads can read them.
struct AffineRows {
    double t[3][4];
};

// Rows 1 to 3 of a newmat matrix.
// Inputs:  m  at least 3 x 4
// Returns: its entries (r, c), r 1..3, c 1..4
AffineRows affine_rows(const NEWMAT::Matrix& m);

// Rows 1 to 3 of a matrix held as plain rows (a transform read from a file).
// Inputs:  m  4 rows of 4 (row 4 is not read)
AffineRows affine_rows(const double m[4][4]);

// Row r of the transform applied to (x, y, z, 1): the four products summed
// from left to right, the order of newmat's product M * X, so that every
// finite value equals newmat's bit for bit (row 4 is not divided out).
// Inputs:  a  the rows; p  the point
// Returns: the moved point
inline MatchPoint apply_affine(const AffineRows& a, const MatchPoint& p)
{
    MatchPoint q;
    q.x = a.t[0][0] * p.x + a.t[0][1] * p.y + a.t[0][2] * p.z + a.t[0][3] * 1.0;
    q.y = a.t[1][0] * p.x + a.t[1][1] * p.y + a.t[1][2] * p.z + a.t[1][3] * 1.0;
    q.z = a.t[2][0] * p.x + a.t[2][1] * p.y + a.t[2][2] * p.z + a.t[2][3] * 1.0;
    return q;
}

// Moves every point of a set by a 4x4 transform.
// Inputs:  m  at least 3 x 4; points  the set
// Outputs: moved  |points| points, moved[i] = apply_affine(rows of m, points[i])
void apply_affine(const NEWMAT::Matrix& m, const PointSet& points, PointSet& moved);
// The same with the rows given.
void apply_affine(const AffineRows& a, const PointSet& points, PointSet& moved);

} // namespace morph

#endif
