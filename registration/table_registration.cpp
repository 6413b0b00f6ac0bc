/*
 * Registers one tree's points onto another's, using both trees' parent links, and gathers node
 * counts, outcome and optional quality in the caller's report.
 */
#include "registration/table_registration.h"

#include "registration/registration_quality.h"
#include "registration/tree_points.h"

namespace morph
{

bool register_tables(const PointSet& fixed, const NeuronTree& fixed_tree, const PointSet& moving,
                     const NeuronTree& moving_tree, bool assess, RunContext& run, RunReport& report)
{
    report.fixed_nodes = static_cast<int>(fixed.size());
    report.moving_nodes = static_cast<int>(moving.size());
    // Set first: a run stopped by an exception has started too.
    report.stages_ran = true;
    // The options are read from the report itself, so the caller fills them in before the call.
    report.registered = register_trees(fixed, tree_parents(fixed_tree), moving, tree_parents(moving_tree),
                                       report.options, run, report.result);
    // When registration fails or assess is false, report.quality keeps what it held before.
    if (report.registered && assess)
        report.quality = assess_registration(fixed, moving, report.result, mean_edge_length(fixed_tree));
    return report.registered;
}

} // namespace morph
