// Points and trees moved by a 4x4 transform, through the library's one
// transform routine and its inverse, as the transform program moves them.
#include "bindings.h"
#include "node_table.h"

#include "registration/file_transform.h"

#include <pybind11/numpy.h>

#include <string>

namespace nmorph
{
namespace
{

using MatrixArray = py::array_t<double, py::array::forcecast>;

constexpr py::ssize_t kSide = 4;

// The checks a transform file gets.
void matrix_from_array(const MatrixArray& a, double m[4][4])
{
    if (a.ndim() != 2 || a.shape(0) != kSide || a.shape(1) != kSide)
        throw py::value_error("matrix must be a 4 x 4 array");
    const auto v = a.unchecked<2>();
    for (py::ssize_t r = 0; r < kSide; ++r)
        for (py::ssize_t c = 0; c < kSide; ++c) m[r][c] = v(r, c);
    std::string error;
    if (!morph::affine_matrix_usable(m, "matrix", error)) throw py::value_error(error);
}

py::array apply_transform(const NodeArray& table, const MatrixArray& matrix_array, bool inverse)
{
    double given[4][4];
    matrix_from_array(matrix_array, given);
    double matrix[4][4];
    if (!morph::transform_to_apply(given, inverse, matrix))
        throw py::value_error("the matrix is singular and has no inverse");
    PointSet points;
    NeuronTree tree;
    points_from_array(table, "points", points, tree);
    const morph::AffineRows rows = morph::affine_rows(matrix);
    if (table.shape(1) != kNodeColumns) {
        PointSet moved;
        {
            py::gil_scoped_release unlocked;
            morph::apply_affine(rows, points, moved);
        }
        return array_from_points(moved);
    }
    // A node table is a tree: its coordinates are floats, as in a file.
    NeuronTree moved;
    bool fits = true;
    {
        py::gil_scoped_release unlocked;
        fits = morph::move_tree(tree, rows, moved);
    }
    if (!fits) throw py::value_error("a moved coordinate is beyond the float range");
    return array_from_tree(moved);
}

} // namespace

void add_transform(py::module_& m)
{
    m.def("apply_transform", &apply_transform, py::arg("points"), py::arg("matrix"), py::arg("inverse") = false);
}

} // namespace nmorph
