// A 4x4 transform read as translation, rotation, scales and shear.
#ifndef VERDICT_MATRIX_READING_H
#define VERDICT_MATRIX_READING_H

namespace morph
{

// The linear part L of a transform read as L = R * diag(scales) * (I + U),
// U strictly upper triangular (the shear), R a rotation; when L mirrors
// (determinant below 0) it is read as that product times diag(-1, 1, 1).
struct MatrixReading {
    double translation[3] = {0, 0, 0};
    double rotation_deg = 0;
    double rotation_axis[3] = {0, 0, 1};
    double scales[3] = {1, 1, 1};
    double shear[3] = {0, 0, 0}; // U(1,2), U(1,3), U(2,3)
    double determinant = 1;
    bool mirror = false;
};

// Reads a 4x4 transform (row 4 is not looked at).
MatrixReading read_matrix(const double matrix[4][4]);

// The linear part L read as R * P, R orthogonal (a mirror when L mirrors),
// P symmetric with axis scales s0 <= s1 <= s2 (L's singular values). When
// two scales are alike and the third differs within a bound, the third is
// an imaging axis scale (tissue or voxels squashed along one direction),
// measured rather than judged.
struct AxisReading {
    bool valid = false;                 // L is finite and not singular
    double scales[3] = {1, 1, 1};       // s0 <= s1 <= s2
    bool imaging = false;               // one axis scale set apart
    double imaging_scale = 1;           // that axis's scale over the other two's geometric mean
    double imaging_axis[3] = {0, 0, 1}; // its direction in the moving frame (unit)
    double axis_ratio = 0;              // smallest over largest scale once the imaging axis is taken off
    double rest[4][4] = {};             // the transform with the imaging axis scale taken off
    double similar[3][3] = {};          // R times one scale, with the imaging axis scale kept
};

// Reads the axes of a transform.
// Inputs:  matrix; alike_ratio  two scales are alike at this ratio or
//          closer; axis_bound  the third's ratio to them lies in
//          [axis_bound, 1 / axis_bound]
// Returns: the reading (valid false for a singular or non-finite L)
AxisReading read_axes(const double matrix[4][4], double alike_ratio, double axis_bound);

} // namespace morph

#endif
