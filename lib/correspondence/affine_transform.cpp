/*
 * Copies the top three rows of a 4x4 matrix into a plain array once, then moves whole point sets
 * through the inline per-point product, so the loop over points never reads newmat.
 */
#include "correspondence/affine_transform.h"

namespace morph
{

AffineRows affine_rows(const NEWMAT::Matrix& m)
{
    AffineRows a;
    // newmat counts entries from 1, the array from 0.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) a.t[r][c] = m(r + 1, c + 1);
    return a;
}

AffineRows affine_rows(const double m[4][4])
{
    AffineRows a;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) a.t[r][c] = m[r][c];
    return a;
}

void apply_affine(const NEWMAT::Matrix& m, const PointSet& points, PointSet& moved)
{
    apply_affine(affine_rows(m), points, moved);
}

void apply_affine(const AffineRows& a, const PointSet& points, PointSet& moved)
{
    moved.resize(points.size());
    for (size_t i = 0; i < points.size(); i++) moved[i] = apply_affine(a, points[i]);
}

} // namespace morph
