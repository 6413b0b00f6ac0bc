// Points and trees moved by a 4x4 transform through the transform program's
// own entry point for records in memory.
#include "bindings.h"
#include "node_table.h"

#include "run/file_transform.h"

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

[[noreturn]] void refuse(morph::MoveOutcome outcome)
{
    if (outcome == morph::MoveOutcome::singular) throw py::value_error("the matrix is singular and has no inverse");
    throw py::value_error("a moved coordinate is beyond the float range");
}

py::array apply_transform(const NodeArray& table, const MatrixArray& matrix_array, bool inverse)
{
    double given[4][4];
    matrix_from_array(matrix_array, given);
    // A singular matrix is refused before the table is read, as the program
    // refuses it before it reads its input.
    double used[4][4];
    if (!morph::transform_to_apply(given, inverse, used)) refuse(morph::MoveOutcome::singular);
    morph::PointSet points;
    morph::NeuronTree tree;
    points_from_array(table, "points", points, tree);
    morph::MoveOutcome outcome = morph::MoveOutcome::moved;
    if (table.shape(1) != kNodeColumns) {
        morph::PointSet moved;
        {
            py::gil_scoped_release unlocked;
            outcome = morph::move_by_transform(given, inverse, points, moved);
        }
        if (outcome != morph::MoveOutcome::moved) refuse(outcome);
        return array_from_points(moved);
    }
    // A node table is a tree: its coordinates are floats, as in a file.
    morph::NeuronTree moved;
    {
        py::gil_scoped_release unlocked;
        outcome = morph::move_by_transform(given, inverse, tree, moved);
    }
    if (outcome != morph::MoveOutcome::moved) refuse(outcome);
    return array_from_tree(moved);
}

} // namespace

void add_transform(py::module_& m)
{
    m.def("apply_transform", &apply_transform, py::arg("points"), py::arg("matrix"), py::arg("inverse") = false);
}

} // namespace nmorph
