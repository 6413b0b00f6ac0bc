/*
 * Runs pruning, resampling and alignment behind shared checks, singly or as one chain. Each entry
 * point tests its options and input first, calls the stage, and then looks for a cancel and, where
 * it applies, for a result that must not be written. The checks are joined by short-circuit
 * operators, so the first one that fails reports its message and records its failure in the run
 * context, and later ones do not run. A false return can leave the output argument already filled,
 * so callers must go by the return value.
 */
#include "stages/tree_stages.h"

#include "principal_axes/orient_tree.h"
#include "stages/prune_branch.h"
#include "stages/resampler.h"
#include "stages/written_tree.h"
#include "support/console.h"
#include "support/memory_budget.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

namespace morph
{

namespace
{

// Memory that one resampled node costs across the stages alive at once (the
// resampler's arena and segments, the resampled and aligned node lists and
// hashes, the alignment's arrays), with a margin.
constexpr double kBytesPerResampledNode = 512.0;
// Share of the machine's memory a run may plan to use for resampled nodes.
constexpr double kMemoryShare = 0.5;

// Also records the failure, so callers only need to return false.
bool cancelled(RunContext& run)
{
    if (!cancel_requested(run)) return false;
    fail(run, Failure::cancelled, Stage::tree_stages);
    return true;
}

// NaN would spread through the resampling and the alignment to every node.
bool finite_input(const NeuronTree& tree, const char* name, RunContext& run)
{
    if (positions_are_finite(tree)) return true;
    complain(run, "ERROR: %s: a node position is NaN or infinite; nothing is written.\n", name);
    fail(run, Failure::input, Stage::input_check);
    return false;
}

bool finite_output(const NeuronTree& aligned, RunContext& run)
{
    // Finite input does not rule this out. A point 3e38 from the centre in both x and y, turned
    // onto a single axis, lies at about 4.2e38, above the float limit of about 3.4e38.
    if (positions_are_finite(aligned)) return true;
    complain(run, "ERROR: the aligned tree has coordinates beyond the float range; nothing is written.\n");
    fail(run, Failure::input, Stage::output_check);
    return false;
}

// A step of 0 or less (or NaN) would never finish resampling.
bool step_positive(double step, RunContext& run)
{
    // Written as a test for acceptance because NaN fails every ordered comparison and so falls
    // through to the refusal.
    if (step > 0) return true;
    complain(run, "Illegal step size. It must>0.\n");
    fail(run, Failure::input, kStepStage);
    return false;
}

} // namespace

bool prune_share_usable(double share, RunContext& run)
{
    // Both comparisons are false for NaN, so it is refused together with negative shares and
    // shares of 1 or more.
    if (share >= 0 && share < 1) return true;
    complain(run,
             "ERROR: the pruning threshold %g is not a share of the diameter from 0 up to, not including, 1 "
             "(0.05 is 5 %%).\n",
             share);
    fail(run, Failure::input, kThresholdStage);
    return false;
}

bool read_prune_share(const char* text, double& share, RunContext& run)
{
    // Parsed into a local, so the caller's share changes only after both the parse and the range
    // check succeed. A value of 5, meant as a percentage, is refused by the range check.
    double value = 0.0;
    if (!parse_option_number(text, value)) {
        complain(run,
                 "ERROR: --threshold %s: not a number; give a share of the diameter from 0 up to, not "
                 "including, 1 (0.05 is 5 %%).\n",
                 text ? text : "");
        fail(run, Failure::input, kThresholdStage);
        return false;
    }
    if (!prune_share_usable(value, run)) return false;
    share = value;
    return true;
}

bool positions_are_finite(const NeuronTree& tree)
{
    const auto fits = [](float v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; };
    for (const NeuronSWC& s : tree.nodes)
        if (!fits(s.x) || !fits(s.y) || !fits(s.z)) return false;
    return true;
}

double max_resampled_nodes()
{
    // A budget of 16 GiB gives 17179869184 * 0.5 / 512 = 16777216 nodes. The cap at INT_MAX takes
    // over from about 2 TiB.
    const double nodes = memory_budget(MemoryScope::whole_run) * kMemoryShare / kBytesPerResampledNode;
    return nodes < static_cast<double>(INT_MAX) ? nodes : static_cast<double>(INT_MAX);
}

bool resample_step_usable(const NeuronTree& tree, double step, RunContext& run)
{
    if (!step_positive(step, run)) return false;
    const double bound = resample_node_bound(tree, step);
    const double limit = max_resampled_nodes();
    // An infinite bound fails this comparison too and is refused.
    if (bound <= limit) return true;
    const std::string origin = budget_origin(memory_budget_of(MemoryScope::whole_run));
    // The words "half of" in the message restate kMemoryShare, so the two have to change together.
    complain(run,
             "ERROR: the step size %g is too small for this tree: resampling could make up to %.0f nodes, more "
             "than the %.0f this machine can hold in half of %s. Nothing is written.\n",
             step, bound, limit, origin.c_str());
    fail(run, Failure::input, kStepStage);
    return false;
}

bool prune_tree(const NeuronTree& tree, const char* name, double share, NeuronTree& kept, double& diameter,
                RunContext& run)
{
    if (!prune_share_usable(share, run) || cancelled(run)) return false;
    // The return value is not needed, since prune_branch returns true in every case; refusals come
    // from the checks around it.
    prune_branch(tree, kept, diameter, share, run);
    // Pruned nodes keep their numbers, so a fault can be reported with the numbers of the written
    // nodes.
    return !cancelled(run) && may_write_tree(tree.nodes, kept.nodes, Numbering::kept, name, run);
}

bool resample_tree(const NeuronTree& tree, const char* name, double step, NeuronTree& out, RunContext& run)
{
    // Positions are checked before the step because the node bound counts an edge of infinite or
    // NaN length as a single point and would let it through.
    if (cancelled(run) || !finite_input(tree, name, run) || !resample_step_usable(tree, step, run)) return false;
    out = resample(tree, step, run);
    return !cancelled(run);
}

bool align_tree(const NeuronTree& tree, const char* name, bool keep_handedness, NeuronTree& out, RunContext& run)
{
    if (cancelled(run) || !finite_input(tree, name, run)) return false;
    out = orient_tree(tree, keep_handedness, run);
    return !cancelled(run) && finite_output(out, run);
}

bool preprocess_tree(const NeuronTree& tree, const char* name, const TreeStageSettings& settings, NeuronTree& out,
                     RunContext& run)
{
    const double step = settings.step;
    // The step and the share are checked again by the stages below; testing them here refuses a
    // bad option before any progress line or work.
    if (cancelled(run) || !step_positive(step, run) || !prune_share_usable(settings.prune_share, run) ||
        !finite_input(tree, name, run))
        return false;
    say(run, "Pruning short branches\n");
    NeuronTree pruned;
    double diameter = 0.0;
    // Refused before any of the resampled tree is allocated.
    if (!prune_tree(tree, name, settings.prune_share, pruned, diameter, run) ||
        !resample_step_usable(pruned, step, run))
        return false;
    say(run, "Resampling along segments\n");
    // The pruned tree is not used again, so it is moved in rather than copied.
    NeuronTree resampled = resample(std::move(pruned), step, run);
    if (cancelled(run)) return false;
    say(run, "Aligning PCA axis\n");
    // Calls orient_tree directly: the input positions were checked at the start, and the output
    // checks follow here.
    out = orient_tree(std::move(resampled), settings.keep_handedness, run);
    // Compared with the original tree, not the pruned one, so a root lost in any stage shows.
    // Resampling renumbers from 1, hence Numbering::renumbered.
    return !cancelled(run) && may_write_tree(tree.nodes, out.nodes, Numbering::renumbered, name, run) &&
           finite_output(out, run);
}

} // namespace morph
