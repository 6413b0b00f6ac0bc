// The tree stages of the pruning and pre-processing programs, through the
// stages library's entry points and their refusals.
#include "bindings.h"
#include "library_call.h"
#include "node_table.h"

#include "stages/tree_stages.h"

namespace nmorph
{
namespace
{

// How refusals name the table.
constexpr const char* kTableName = "nodes";

// Runs one stage on a node table; a refusal or a cancel is raised as the
// run's failure.
template <class Stage> py::array_t<double> run_stage(const NodeArray& nodes, bool verbose, Stage&& stage)
{
    morph::NeuronTree tree;
    tree_from_array(nodes, tree);
    morph::NeuronTree out;
    CollectingSink sink;
    morph::RunContext run;
    run.sink = &sink;
    // done starts false, so a call that ends before the stage has answered counts as a failure.
    bool done = false;
    call_engine(verbose, sink, run, [&] { done = stage(tree, out, run); });
    // out is converted only after a stage that answered true; whatever a refused or cancelled
    // stage left in it is dropped.
    if (!done) raise_run_failure(run, sink);
    return array_from_tree(out);
}

py::tuple prune_twigs(const NodeArray& nodes, double threshold, bool verbose)
{
    // prune_tree writes this through the lambda's reference capture, so it holds the diameter only
    // once run_stage has returned; the tuple is built after that.
    double diameter = 0.0;
    py::array_t<double> kept =
        run_stage(nodes, verbose, [&](const morph::NeuronTree& tree, morph::NeuronTree& out, morph::RunContext& run) {
            return morph::prune_tree(tree, kTableName, threshold, out, diameter, run);
        });
    return py::make_tuple(kept, diameter);
}

py::array_t<double> resample_tree(const NodeArray& nodes, double step, bool verbose)
{
    return run_stage(nodes, verbose,
                     [&](const morph::NeuronTree& tree, morph::NeuronTree& out, morph::RunContext& run) {
                         return morph::resample_tree(tree, kTableName, step, out, run);
                     });
}

py::array_t<double> pca_align(const NodeArray& nodes, bool keep_handedness, bool verbose)
{
    return run_stage(nodes, verbose,
                     [&](const morph::NeuronTree& tree, morph::NeuronTree& out, morph::RunContext& run) {
                         return morph::align_tree(tree, kTableName, keep_handedness, out, run);
                     });
}

// Hands all the settings to a single library call, so one refusal or cancel ends the whole of it
// and no array is built in between.
py::array_t<double> normalize(const NodeArray& nodes, double step, double threshold, bool keep_handedness, bool verbose)
{
    morph::TreeStageSettings settings;
    settings.step = step;
    // The same share that prune_twigs takes as its threshold; both bindings default to
    // morph::kPruneShare.
    settings.prune_share = threshold;
    settings.keep_handedness = keep_handedness;
    return run_stage(nodes, verbose,
                     [&](const morph::NeuronTree& tree, morph::NeuronTree& out, morph::RunContext& run) {
                         return morph::preprocess_tree(tree, kTableName, settings, out, run);
                     });
}

} // namespace

// py::arg names are matched to the C++ parameters by position, so their order must follow each
// function's signature. Python callers may pass them as keywords, which makes the names part of
// the interface.
void add_tree_stages(py::module_& m)
{
    // The programs' default, stated once: the Python layer takes it from here.
    m.attr("DEFAULT_STEP") = morph::kDefaultResampleStep;
    m.def("prune_twigs", &prune_twigs, py::arg("nodes"), py::arg("threshold") = morph::kPruneShare,
          py::arg("verbose") = false);
    // step is required here and in normalize; a caller who wants the default passes DEFAULT_STEP.
    m.def("resample", &resample_tree, py::arg("nodes"), py::arg("step"), py::arg("verbose") = false);
    m.def("pca_align", &pca_align, py::arg("nodes"), py::arg("keep_handedness") = false, py::arg("verbose") = false);
    m.def("normalize", &normalize, py::arg("nodes"), py::arg("step"), py::arg("threshold") = morph::kPruneShare,
          py::arg("keep_handedness") = false, py::arg("verbose") = false);
}

} // namespace nmorph
