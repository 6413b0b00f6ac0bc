/*
 * Copies tables from Python into trees and point sets and back, so neither side holds on to the
 * other's memory. Shapes are checked before elements are read through the unchecked accessors.
 * points_from_array chooses by column count: seven columns pass through tree_from_array, three are
 * taken as doubles. A tree stores coordinates as floats, so a node table that goes in and comes
 * out again can differ in its last digits.
 */
#include "node_table.h"

#include "run/tree_points.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace nmorph
{
namespace
{

// Indexed by the Column values below, so both lists must keep the same order; the names appear in
// whole_number's refusals.
constexpr const char* kColumnNames[kNodeColumns] = {"id", "type", "x", "y", "z", "radius", "parent"};
enum Column { kId, kType, kX, kY, kZ, kRadius, kParent };

// Writes a shape as Python prints a tuple: (5, 3), or (5,) with the comma for one dimension.
std::string shape_text(const NodeArray& a)
{
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (d) s += ", ";
        s += std::to_string(a.shape(d));
    }
    if (a.ndim() == 1) s += ",";
    return s + ")";
}

int32_t whole_number(double v, py::ssize_t row, int column)
{
    // NaN fails both comparisons.
    const bool in_range =
        v >= double(std::numeric_limits<int32_t>::min()) && v <= double(std::numeric_limits<int32_t>::max());
    // The range is tested before the cast, because converting a double outside int32_t is
    // undefined behaviour. 3e9 fails the range, 2.5 fails against its truncation 2, and -1.0
    // passes.
    if (!in_range || v != std::trunc(v))
        throw py::value_error("nodes[" + std::to_string(row) + ", " + std::to_string(column) + "] (" +
                              kColumnNames[column] + ") is " + py::repr(py::float_(v)).cast<std::string>() +
                              ", not a whole number in the 32-bit range");
    return static_cast<int32_t>(v);
}

} // namespace

void tree_from_array(const NodeArray& nodes, morph::NeuronTree& tree)
{
    if (nodes.ndim() != 2 || nodes.shape(1) != kNodeColumns)
        throw py::value_error("nodes must be an (n, 7) array of id, type, x, y, z, radius, parent; got shape " +
                              shape_text(nodes));
    const auto v = nodes.unchecked<2>();
    // Emptied so that a reused tree keeps no old rows. A refusal in row i leaves the rows before
    // it in the tree.
    tree.nodes.clear();
    tree.node_index.clear();
    tree.nodes.reserve(v.shape(0));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) {
        morph::NeuronSWC s;
        s.n = whole_number(v(i, kId), i, kId);
        s.type = whole_number(v(i, kType), i, kType);
        s.x = static_cast<float>(v(i, kX));
        s.y = static_cast<float>(v(i, kY));
        s.z = static_cast<float>(v(i, kZ));
        s.radius = static_cast<float>(v(i, kRadius));
        s.parent = whole_number(v(i, kParent), i, kParent);
        tree.nodes.append(s);
        // A repeated number overwrites its earlier entry: for ids 1, 2, 1 the number 1 leads to
        // row 2, counting from 0.
        tree.node_index.insert(s.n, int(tree.nodes.size() - 1));
    }
}

py::array_t<double> array_from_tree(const morph::NeuronTree& tree)
{
    const py::ssize_t n = tree.nodes.size();
    py::array_t<double> out({n, kNodeColumns});
    auto w = out.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i) {
        const morph::NeuronSWC& s = tree.nodes[i];
        w(i, kId) = s.n;
        w(i, kType) = s.type;
        w(i, kX) = s.x;
        w(i, kY) = s.y;
        w(i, kZ) = s.z;
        w(i, kRadius) = s.radius;
        w(i, kParent) = s.parent;
    }
    return out;
}

void points_from_array(const NodeArray& table, const char* name, morph::PointSet& points, morph::NeuronTree& tree)
{
    // Reset first, so a coordinate table leaves no tree from an earlier call.
    tree = morph::NeuronTree();
    if (table.ndim() == 2 && table.shape(1) == kNodeColumns) {
        tree_from_array(table, tree);
        points = morph::tree_points(tree);
        return;
    }
    if (table.ndim() != 2 || table.shape(1) != kPointColumns)
        throw py::value_error(std::string(name) +
                              " must be an (n, 7) node array or an (n, 3) array of x, y, z; got shape " +
                              shape_text(table));
    const auto v = table.unchecked<2>();
    points.resize(static_cast<size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) points[static_cast<size_t>(i)] = {v(i, 0), v(i, 1), v(i, 2)};
}

py::array_t<double> array_from_points(const morph::PointSet& points)
{
    const py::ssize_t n = static_cast<py::ssize_t>(points.size());
    py::array_t<double> out({n, kPointColumns});
    auto w = out.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i) {
        const morph::MatchPoint& p = points[static_cast<size_t>(i)];
        w(i, 0) = p.x;
        w(i, 1) = p.y;
        w(i, 2) = p.z;
    }
    return out;
}

} // namespace nmorph
