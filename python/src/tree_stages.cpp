// The tree stages of the pruning and pre-processing programs.
#include "bindings.h"
#include "library_call.h"
#include "node_table.h"

#include "principal_axes/orient_tree.h"
#include "stages/prune_branch.h"
#include "stages/resampler.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace nmorph
{
namespace
{

// Resampled nodes are numbered with 32-bit ints.
constexpr double kMaxResampledNodes = double(std::numeric_limits<int32_t>::max());

// A step of 0 or less would never finish resampling; NaN is refused too.
void check_step(const NeuronTree& tree, double step)
{
    if (!(step > 0)) throw py::value_error("Illegal step size. It must>0.");
    const double bound = resample_node_bound(tree, step);
    if (!(bound <= kMaxResampledNodes)) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "the step size %g is too small for this tree: resampling could make up to %.0f nodes, more "
                      "than %.0f",
                      step, bound, kMaxResampledNodes);
        throw py::value_error(text);
    }
}

py::tuple prune_twigs(const NodeArray& nodes, bool verbose)
{
    NeuronTree tree;
    tree_from_array(nodes, tree);
    NeuronTree kept;
    double diameter = 0.0;
    CollectingSink sink;
    call_library(verbose, sink, [&](morph::RunContext& run) { prune_branch(std::move(tree), kept, diameter, run); });
    return py::make_tuple(array_from_tree(kept), diameter);
}

py::array_t<double> resample_tree(const NodeArray& nodes, double step, bool verbose)
{
    NeuronTree tree;
    tree_from_array(nodes, tree);
    check_step(tree, step);
    NeuronTree out;
    CollectingSink sink;
    call_library(verbose, sink, [&](morph::RunContext& run) { out = resample(std::move(tree), step, run); });
    return array_from_tree(out);
}

py::array_t<double> pca_align(const NodeArray& nodes, bool verbose)
{
    NeuronTree tree;
    tree_from_array(nodes, tree);
    NeuronTree out;
    CollectingSink sink;
    call_library(verbose, sink, [&](morph::RunContext& run) { out = orient_tree(std::move(tree), run); });
    return array_from_tree(out);
}

// The pre-processing program's run between reading and writing, progress lines included.
py::array_t<double> normalize(const NodeArray& nodes, double step, bool verbose)
{
    if (!(step > 0)) throw py::value_error("Illegal step size. It must>0.");
    NeuronTree tree;
    tree_from_array(nodes, tree);
    NeuronTree out;
    CollectingSink sink;
    call_library(verbose, sink, [&](morph::RunContext& run) {
        morph::say(run, "Pruning short branches\n");
        NeuronTree pruned;
        double diameter = 0.0;
        prune_branch(std::move(tree), pruned, diameter, run);
        // Refused before any of the resampled tree is allocated.
        check_step(pruned, step);
        morph::say(run, "Resampling along segments\n");
        NeuronTree resampled = resample(std::move(pruned), step, run);
        morph::say(run, "Aligning PCA axis\n");
        out = orient_tree(std::move(resampled), run);
    });
    return array_from_tree(out);
}

} // namespace

void add_tree_stages(py::module_& m)
{
    m.def("prune_twigs", &prune_twigs, py::arg("nodes"), py::arg("verbose") = false);
    m.def("resample", &resample_tree, py::arg("nodes"), py::arg("step"), py::arg("verbose") = false);
    m.def("pca_align", &pca_align, py::arg("nodes"), py::arg("verbose") = false);
    m.def("normalize", &normalize, py::arg("nodes"), py::arg("step"), py::arg("verbose") = false);
}

} // namespace nmorph
