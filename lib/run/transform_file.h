// A 4x4 transform as a text file: 4 lines of 4 numbers separated by
// spaces, printed with "%.17g" so that they read back exactly (numpy.loadtxt
// reads it as it is).
#ifndef RUN_TRANSFORM_FILE_H
#define RUN_TRANSFORM_FILE_H

#include "support/atomic_file.h"

#include <string>

namespace morph
{

// Writes the matrix whole or not at all.
// Inputs:  name    the file's name as bytes; matrix  rows of 4
// Returns: what write_file_atomically returned
WriteStatus write_transform_file(const char* name, const double matrix[4][4]);

// Reads a transform file. A "#" starts a comment to the line's end; lines
// of nothing else are skipped; every other line must hold 4 finite numbers,
// there must be 4 such lines, and the last must be 0 0 0 1.
// Inputs:  name    the file's name as bytes
// Outputs: matrix  the rows read (only on success)
//          error   on failure, the reason, naming the line ("line 3: ...");
//                  a word quoted from the file is cut to a few dozen bytes
// Returns: false when the file cannot be read or is refused
bool read_transform_file(const char* name, double matrix[4][4], std::string& error);

// Whether a matrix row is 0 0 0 1, the last row of an affine transform.
bool is_affine_last_row(const double row[4]);

// The inverse of an affine transform (row 4 is 0 0 0 1): [L^-1, -L^-1 t].
// Invertibility is judged on the linear part scaled by a power of two to
// entries of about 1, so that its size does not matter (a uniform scale of
// 1e-300 or 1e308 inverts), and the scaling changes no bit of the result.
// Inputs:  matrix
// Outputs: inverse  (only on success)
// Returns: false when the linear part is singular: its scaled determinant
//          is 0, or below 1e-12 of the product of its scaled row lengths,
//          or an entry of the inverse is not finite
bool invert_affine(const double matrix[4][4], double inverse[4][4]);

} // namespace morph

#endif
