// A 4x4 transform read as translation, rotation, scales and shear.
#ifndef REGISTRATION_MATRIX_READING_H
#define REGISTRATION_MATRIX_READING_H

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

} // namespace morph

#endif
