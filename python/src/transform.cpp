// Points and trees moved by a 4x4 transform, through the library's one
// transform routine and its inverse, as the transform program moves them.
#include "bindings.h"
#include "node_table.h"

#include "correspondence/affine_transform.h"
#include "registration/transform_file.h"
#include "registration/tree_points.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>

namespace nmorph
{
namespace
{

using MatrixArray = py::array_t<double, py::array::forcecast>;

constexpr py::ssize_t kSide = 4;

// The checks a transform file gets: 4 rows of 4 finite numbers, the last
// row 0 0 0 1, since rows 1 to 3 are all that is applied.
void matrix_from_array(const MatrixArray& a, double m[4][4])
{
    if (a.ndim() != 2 || a.shape(0) != kSide || a.shape(1) != kSide)
        throw py::value_error("matrix must be a 4 x 4 array");
    const auto v = a.unchecked<2>();
    for (py::ssize_t r = 0; r < kSide; ++r)
        for (py::ssize_t c = 0; c < kSide; ++c) {
            if (!std::isfinite(v(r, c)))
                throw py::value_error("matrix[" + std::to_string(r) + ", " + std::to_string(c) +
                                      "] is not a finite number");
            m[r][c] = v(r, c);
        }
    if (!(m[3][0] == 0 && m[3][1] == 0 && m[3][2] == 0 && m[3][3] == 1))
        throw py::value_error("the last row of matrix must be 0 0 0 1 (an affine transform)");
}

py::array apply_transform(const NodeArray& table, const MatrixArray& matrix_array, bool inverse)
{
    double matrix[4][4];
    matrix_from_array(matrix_array, matrix);
    if (inverse) {
        double inv[4][4];
        if (!morph::invert_affine(matrix, inv)) throw py::value_error("the matrix is singular and has no inverse");
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) matrix[r][c] = inv[r][c];
    }
    PointSet points;
    NeuronTree tree;
    points_from_array(table, "points", points, tree);
    const bool node_table = table.shape(1) == kNodeColumns;

    PointSet moved;
    bool fits = true;
    {
        py::gil_scoped_release unlocked;
        morph::apply_affine(morph::affine_rows(matrix), points, moved);
        if (node_table) fits = morph::fits_float_range(moved);
    }
    if (!node_table) return array_from_points(moved);
    // A node table is a tree: its coordinates are floats, as in a file.
    if (!fits) throw py::value_error("a moved coordinate is beyond the float range");
    return array_from_tree(morph::tree_with_points(tree, moved));
}

} // namespace

void add_transform(py::module_& m)
{
    m.def("apply_transform", &apply_transform, py::arg("points"), py::arg("matrix"), py::arg("inverse") = false);
}

} // namespace nmorph
