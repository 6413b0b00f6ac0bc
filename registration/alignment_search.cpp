/*
 * Finds the matrix that best places the moving tree on the fixed one, by refining many candidate
 * placements and keeping the cheapest. search_alignment refines the caller's hypotheses first,
 * then, when these do not settle the matter, starts made from both trees' principal axes. consider
 * takes the refined results into one shared Best. When Best also keeps its tries,
 * choose_by_assignment picks among them by assignment cost instead of placement cost. A cancel is
 * looked for between tries, and what was found by then is still returned.
 */
#include "registration/alignment_search.h"

#include "registration/assignment_polish.h"
#include "registration/cable_sample.h"
#include "registration/global_starts.h"
#include "support/newmat_guard.h"

#include <algorithm>
#include <numeric>

namespace morph
{

namespace
{

// The lower placement cost; ties keep the earlier try.
bool better(const LadderResult& a, const LadderResult& b)
{
    // Strict, so equal costs are not better in either direction; consider and the stable sorts
    // rely on this to keep the earlier try.
    return a.cost < b.cost;
}

// The points of a cable sample.
void sampled_points(const PointSet& points, const std::vector<int>& parents, PointSet& sampled)
{
    CableSample sample;
    sample_cable(points, parents, kCoarseSamplePoints, sample);
    sampled.clear();
    for (size_t j : sample.nodes) sampled.push_back(points[j]);
}

// One try with the name it is reported under, such as "ransac 2" or "start 5".
struct Tried {
    LadderResult result;
    std::string name;
};

// The running choice of the search. result and name mean something only while found is true, and
// consider is what sets it.
struct Best {
    bool found = false;
    LadderResult result;
    std::string name;
    // Small trees keep every try, for the assigned pairs to weigh: how many
    // of them these polish (assignment_tries; 0: none kept).
    size_t polished = 0;
    // In the order the tries were made, which choose_by_assignment uses to break ties.
    std::vector<Tried> tried;
};

// Takes a refined try into the running choice: it replaces the best when there is none yet or when
// its placement cost is strictly lower.
void consider(const LadderResult& candidate, const std::string& name, Best& best)
{
    // Kept before the comparison, because a try that loses on placement cost may still win on
    // assignment cost.
    if (best.polished > 0) best.tried.push_back(Tried{candidate, name});
    if (best.found && !better(candidate, best.result)) return;
    best.found = true;
    best.result = candidate;
    best.name = name;
}

// The principal-axis starts, refined; larger trees first rigidly on cable
// samples, the best kFinalStarts of those then fully.
void try_global_starts(const TreePair& trees, const LadderSettings& settings, RunContext& quiet, Best& best,
                       SearchSummary& summary)
{
    PrincipalFrame fixed_frame, moving_frame;
    // Without a principal frame for both trees there are no starts, and best stays as the
    // hypotheses left it.
    if (!principal_frame(trees.fixed, fixed_frame) || !principal_frame(trees.moving, moving_frame)) return;
    // A rigid model may not change size, so its starts get scale 1; other models start from the
    // ratio of the two frames.
    const double scale = settings.keep_start_scale ? frame_scale(fixed_frame, moving_frame) : 1.0;
    std::vector<NEWMAT::Matrix> starts;
    global_starts(fixed_frame, moving_frame, scale, settings.model.b_mirror, starts);
    summary.mirrored = settings.model.b_mirror;

    // Both trees must fit the sample size; one large tree is enough to send the pair through the
    // coarse pass.
    const bool small = trees.fixed.size() <= kCoarseSamplePoints && trees.moving.size() <= kCoarseSamplePoints;
    if (small) {
        for (size_t k = 0; k < starts.size() && !cancel_requested(quiet); k++) {
            // The assigned pairs also polish the start itself, which the
            // nearest nodes may have led astray.
            if (best.polished == kEveryTry) {
                // The unrefined start goes straight into tried and not through consider, since no
                // placement cost has been worked out for it.
                LadderResult raw;
                raw.matrix = starts[k];
                raw.rung = settings.model.model;
                raw.kept_start = true;
                best.tried.push_back(Tried{raw, "start " + std::to_string(k + 1)});
            }
            LadderResult result;
            if (!refine_through_ladder(trees, trees, starts[k], settings, quiet, result)) continue;
            summary.global_starts++;
            consider(result, "start " + std::to_string(k + 1), best);
        }
        return;
    }
    PointSet fixed_sample, moving_sample;
    sampled_points(trees.fixed, trees.fixed_parents, fixed_sample);
    sampled_points(trees.moving, trees.moving_parents, moving_sample);
    // The sampled points are renumbered from 0, so the full trees' parent indices would point at
    // the wrong nodes; the samples go without.
    const std::vector<int> no_parents;
    const TreePair samples{fixed_sample, no_parents, moving_sample, no_parents};
    // The coarse pass fits rigidly whatever the chosen model; the final pass below uses the
    // caller's settings.
    const LadderSettings coarse{ModelChoice{Model::rigid, settings.model.b_mirror}, settings.keep_start_scale, false};
    // One slot per start, so an index in tried is also the number of the start. The name "start 5"
    // therefore means the fifth start made, even if it ranks first after sorting.
    std::vector<LadderResult> coarse_results(starts.size());
    std::vector<size_t> tried;
    for (size_t k = 0; k < starts.size() && !cancel_requested(quiet); k++) {
        if (!refine_through_ladder(trees, samples, starts[k], coarse, quiet, coarse_results[k])) continue;
        summary.global_starts++;
        tried.push_back(k);
    }
    std::stable_sort(tried.begin(), tried.end(),
                     [&](size_t a, size_t b) { return better(coarse_results[a], coarse_results[b]); });
    for (size_t r = 0; r < tried.size() && r < static_cast<size_t>(kFinalStarts) && !cancel_requested(quiet); r++) {
        LadderResult result;
        // The full refinement begins at the matrix the coarse pass reached, not at the original
        // start.
        if (!refine_through_ladder(trees, trees, coarse_results[tried[r]].matrix, settings, quiet, result)) continue;
        consider(result, "start " + std::to_string(tried[r] + 1), best);
    }
}

// The tries polished by assigned pairs (every one, or the best.polished of
// lowest placement cost); the lowest assignment cost wins (ties keep the
// earlier try), is polished again from turns, and is scored afresh.
void choose_by_assignment(const TreePair& trees, const ModelChoice& model, RunContext& run, Best& best,
                          SearchSummary& summary)
{
    std::vector<size_t> order(best.tried.size());
    std::iota(order.begin(), order.end(), 0);
    // Picks the cheapest tries, then puts them back in the order they were made. With costs 5, 4,
    // 2 and two to polish, the sort gives 2, 1, 0, the cut leaves 2, 1, and the second sort gives
    // 1, 2, so a tie below still goes to the earlier try.
    if (best.polished < order.size()) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return better(best.tried[a].result, best.tried[b].result); });
        order.resize(best.polished);
        std::sort(order.begin(), order.end());
    }
    PairingSets sets;
    // Returning here, or on a cancel in the loop, leaves the choice consider made by placement
    // cost.
    if (!pairing_sets(trees, sets)) return;
    bool found = false;
    AssignedFit winner;
    size_t at = 0;
    for (size_t k : order) {
        if (cancel_requested(run)) return;
        AssignedFit fit;
        if (!polish_through_models(trees, sets, best.tried[k].result.matrix, model, fit)) continue;
        if (found && !(fit.cost < winner.cost)) continue;
        found = true;
        winner = fit;
        at = k;
    }
    if (!found) return;
    AssignedFit hopped;
    // A copy, because winner may be replaced by the hopped fit. The hops must lower the assignment
    // cost to be taken.
    const NEWMAT::Matrix chosen = winner.matrix;
    if (!cancel_requested(run) && polish_with_hops(trees, sets, chosen, model, hopped) && hopped.cost < winner.cost)
        winner = hopped;
    // Rung, rounds and overlaps stay those of the try that was polished; matrix, cost and score
    // are replaced below.
    best.result = best.tried[at].result;
    best.name = best.tried[at].name;
    best.result.matrix = winner.matrix;
    if (cancel_requested(run)) return;
    KdTree fixed_tree;
    kdtree_build(trees.fixed, fixed_tree);
    // The try's placement cost belonged to its matrix before polishing, so it is worked out again
    // for the new one.
    best.result.cost = placement_cost(trees, fixed_tree, winner.matrix, run.cancel);
    if (cancel_requested(run)) return;
    best.result.score = score_matrix(trees, winner.matrix);
    summary.assigned = true;
    summary.assignment_cost = winner.cost;
    say(run, "\t>>assigned pairs: %d tries polished; the best is %s, assignment cost %g\n",
        static_cast<int>(order.size()), best.name.c_str(), winner.cost);
}

} // namespace

bool search_alignment(const TreePair& trees, const std::vector<NEWMAT::Matrix>& hypotheses, const ModelChoice& model,
                      RunContext& run, NEWMAT::Matrix& matrix, SearchSummary& summary)
{
    // Held until the function returns, since NEWMAT matrices are made and copied throughout the
    // search.
    const NewmatLock lock(newmat_mutex());
    summary = SearchSummary();
    summary.ran = true;
    const LadderSettings settings{model, model.model != Model::rigid};
    NullSink drop;
    // A copy of run in which only the sink differs. It points at drop, which must therefore
    // outlive it.
    RunContext quiet = run;
    quiet.sink = &drop;

    Best best;
    // On the smallest trees every try is cheap and the verdict least sure:
    // all are made; on small ones the search stops as on larger ones. Either
    // way the assigned pairs choose among the tries.
    best.polished = assignment_tries(trees);
    for (size_t k = 0; k < hypotheses.size() && !cancel_requested(run); k++) {
        // Further hypotheses only when the best so far is not good.
        if (best.found && best.result.score.good && best.polished != kEveryTry) break;
        LadderResult result;
        // Only the first hypothesis writes its refinement to run's sink; the later ones show just
        // the line below.
        if (!refine_through_ladder(trees, trees, hypotheses[k], settings, k == 0 ? run : quiet, result)) continue;
        summary.hypotheses++;
        say(run, "\t>>hypothesis %d of %d: %s %s, placement cost %g, score %.4f, %s%s\n", static_cast<int>(k + 1),
            static_cast<int>(hypotheses.size()), result.kept_start ? "the start kept," : model_name(result.rung),
            result.kept_start ? "no fit placed it better" : "fit", result.cost, result.score.score,
            result.score.good ? "good" : "not good: ", result.score.reason.c_str());
        consider(result, "ransac " + std::to_string(k + 1), best);
    }
    // Runs when every try is wanted, when no hypothesis could be refined, or when the best of them
    // is not good.
    if (!cancel_requested(run) && (best.polished == kEveryTry || !best.found || !best.result.score.good)) {
        // When the assigned pairs choose, only their winner is scored.
        LadderSettings start_settings = settings;
        start_settings.score = best.polished == 0;
        try_global_starts(trees, start_settings, quiet, best, summary);
        say(run, "\t>>global starts: %d tried; the best is %s, placement cost %g\n", summary.global_starts,
            best.found ? best.name.c_str() : "none", best.found ? best.result.cost : 0.0);
    }
    // matrix is left untouched when nothing was found; summary still tells what was tried.
    if (!best.found) return false;
    if (best.polished > 0) choose_by_assignment(trees, model, run, best, summary);
    matrix = best.result.matrix;
    summary.winner = best.name;
    summary.rung = best.result.rung;
    summary.refused_shrink = best.result.refused_shrink;
    summary.rounds = best.result.rounds;
    summary.hit_round_cap = best.result.hit_round_cap;
    summary.overlap_moving = best.result.overlap_moving;
    summary.overlap_fixed = best.result.overlap_fixed;
    summary.cost = best.result.cost;
    summary.direct = best.result.direct;
    summary.score = best.result.score.score;
    summary.good = best.result.score.good;
    return true;
}

} // namespace morph
