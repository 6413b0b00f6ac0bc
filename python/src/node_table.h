// A tree's nodes as a NumPy table: one row per node, in list order, with the
// float64 columns id, type, x, y, z, radius, parent.
#ifndef PYTHON_NODE_TABLE_H
#define PYTHON_NODE_TABLE_H

#include "correspondence/corrset_types.h"
#include "morphology/morphfiles.h"

#include <pybind11/numpy.h>

namespace nmorph
{

namespace py = pybind11;

constexpr py::ssize_t kNodeColumns = 7;

// Any real dtype and memory order; anything else is turned into float64 by NumPy.
using NodeArray = py::array_t<double, py::array::forcecast>;

// Builds the tree the file reader would give for these rows: numbers, types
// and parents as 32-bit integers, coordinates and radii narrowed to float,
// node_index from number to the last row with it. Call with the GIL held.
// Inputs:  nodes  an (n, 7) array
// Outputs: tree   nodes and node_index filled, head fields at defaults
// Returns: nothing; throws py::value_error for another shape or an id, type
//          or parent that is not a whole number in the 32-bit range
void tree_from_array(const NodeArray& nodes, morph::NeuronTree& tree);

// The (n, 7) float64 table of a tree's nodes. Call with the GIL held.
py::array_t<double> array_from_tree(const morph::NeuronTree& tree);

// Columns of a coordinate table.
constexpr py::ssize_t kPointColumns = 3;

// The point set of a node table or of a coordinate table. A node table goes
// through the tree, as a file's nodes do (coordinates narrowed to float); a
// coordinate table is taken at full precision. Call with the GIL held.
// Inputs:  table  an (n, 7) node array or an (n, 3) array of x, y, z
//          name   what to call it in a refusal ("fixed")
// Outputs: points  one point per row, in row order
//          tree    the node table's tree; empty for coordinates
// Returns: nothing; throws py::value_error for another shape or a node
//          table that tree_from_array refuses
void points_from_array(const NodeArray& table, const char* name, morph::PointSet& points, morph::NeuronTree& tree);

// The (n, 3) float64 table of a point set. Call with the GIL held.
py::array_t<double> array_from_points(const morph::PointSet& points);

} // namespace nmorph

#endif
