// The module's functions, one group per concern; module.cpp adds them all.
#ifndef PYTHON_BINDINGS_H
#define PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace nmorph
{

// read_swc, write_swc.
void add_swc_files(pybind11::module_& m);
// prune_twigs, resample, pca_align, normalize.
void add_tree_stages(pybind11::module_& m);
// register.
void add_registration(pybind11::module_& m);
// apply_transform.
void add_transform(pybind11::module_& m);
// draw_trees, draw_pruning, draw_registration.
void add_pictures(pybind11::module_& m);

} // namespace nmorph

#endif
