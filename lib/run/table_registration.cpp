#include "run/table_registration.h"

#include "run/tree_points.h"
#include "verdict/registration_quality.h"

namespace morph
{

bool register_tables(const PointSet& fixed, const NeuronTree& fixed_tree, const PointSet& moving,
                     const NeuronTree& moving_tree, bool assess, RunContext& run, RunReport& report)
{
    report.fixed_nodes = static_cast<int>(fixed.size());
    report.moving_nodes = static_cast<int>(moving.size());
    // Set first: a run stopped by an exception has started too.
    report.stages_ran = true;
    const std::vector<int> fixed_parents = tree_parents(fixed_tree), moving_parents = tree_parents(moving_tree);
    // Prepared by the search when it scores, taken up by the verdict.
    PreparedFixed fixed_prepared;
    report.registered = register_trees(fixed, fixed_parents, moving, moving_parents, report.options, run, report.result,
                                       &fixed_prepared);
    // A cancelled run is not judged: the verdict over large trees takes long.
    if (report.registered && cancel_requested(run)) {
        fail(run, Failure::cancelled, Stage::registration);
        report.registered = false;
    }
    if (report.registered && assess) {
        // The default settings; the search says whether another placement scores as well.
        VerdictInputs inputs;
        inputs.ambiguous = report.result.search.ambiguous;
        inputs.threads = run.threads;
        if (fixed_prepared.ready) inputs.fixed_prepared = &fixed_prepared;
        inputs.cancel = run.cancel;
        report.quality = assess_registration(fixed, fixed_parents, moving, moving_parents, report.result,
                                             report.options, mean_edge_length(fixed_tree), inputs);
        if (cancel_requested(run)) {
            fail(run, Failure::cancelled, Stage::registration);
            report.registered = false;
        }
    }
    return report.registered;
}

} // namespace morph
