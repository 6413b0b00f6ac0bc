#include "search/alignment_search.h"

#include "search/assignment_polish.h"
#include "search/global_starts.h"
#include "support/newmat_guard.h"
#include "verdict/cable_sample.h"

#include <algorithm>
#include <numeric>

namespace morph
{

namespace
{

// The lower placement cost; ties keep the earlier try.
bool better(const LadderResult& a, const LadderResult& b)
{
    return a.cost < b.cost;
}

// The higher agreement, then the lower placement cost; ties keep the
// earlier try.
bool agrees_better(const LadderResult& a, const LadderResult& b)
{
    if (a.score.score != b.score.score) return a.score.score > b.score.score;
    return a.cost < b.cost;
}

NEWMAT::Matrix identity4()
{
    NEWMAT::Matrix m(4, 4);
    m = 0.0;
    for (int k = 1; k <= 4; k++) m(k, k) = 1.0;
    return m;
}

// The points of a cable sample.
void sampled_points(const PointSet& points, const std::vector<int>& parents, PointSet& sampled,
                    size_t n_max = kSearchSettings.coarse_sample_points)
{
    CableSample sample;
    sample_cable(points, parents, n_max, sample);
    sampled.clear();
    for (size_t j : sample.nodes) sampled.push_back(points[j]);
}

struct Tried {
    LadderResult result;
    std::string name;
};

struct Best {
    bool found = false;
    LadderResult result;
    std::string name;
    // Small trees keep every try, for the assigned pairs to weigh: how many
    // of them these polish (assignment_tries; 0: none kept).
    size_t polished = 0;
    std::vector<Tried> tried;
    // Larger trees: every try scored, ranked by agreement, kept for the
    // ambiguity.
    std::vector<WeighedPlacement> weighed;
};

// polish: the assigned pairs may polish it (when they polish at all).
void consider(const LadderResult& candidate, const std::string& name, Best& best, bool polish = true)
{
    if (best.polished > 0 && polish) best.tried.push_back(Tried{candidate, name});
    const bool by_agreement = best.polished == 0;
    if (by_agreement) best.weighed.push_back(WeighedPlacement{candidate.matrix, candidate.score.score, name});
    if (best.found && !(by_agreement ? agrees_better(candidate, best.result) : better(candidate, best.result))) return;
    best.found = true;
    best.result = candidate;
    best.name = name;
}

// The principal-axis starts, refined; larger trees first rigidly on cable
// samples, the best kSearchSettings.final_starts of those then fully.
void try_global_starts(const TreePair& trees, const LadderSettings& settings, RunContext& quiet, Best& best,
                       SearchSummary& summary)
{
    PrincipalFrame fixed_frame, moving_frame;
    if (!principal_frame(trees.fixed, fixed_frame, quiet) || !principal_frame(trees.moving, moving_frame, quiet))
        return;
    const double scale = settings.keep_start_scale ? frame_scale(fixed_frame, moving_frame) : 1.0;
    std::vector<NEWMAT::Matrix> starts;
    global_starts(fixed_frame, moving_frame, scale, settings.model.b_mirror, starts);
    summary.mirrored = settings.model.b_mirror;

    const bool small = trees.fixed.size() <= kSearchSettings.coarse_sample_points &&
                       trees.moving.size() <= kSearchSettings.coarse_sample_points;
    if (small) {
        for (size_t k = 0; k < starts.size() && !cancel_requested(quiet); k++) {
            // The assigned pairs also polish the start itself, which the
            // nearest nodes may have led astray.
            if (best.polished == kEveryTry) {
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
    const std::vector<int> no_parents;
    const TreePair samples{fixed_sample, no_parents, moving_sample, no_parents};
    const LadderSettings coarse{ModelChoice{Model::rigid, settings.model.b_mirror}, settings.keep_start_scale, false};
    std::vector<LadderResult> coarse_results(starts.size());
    std::vector<size_t> tried;
    for (size_t k = 0; k < starts.size() && !cancel_requested(quiet); k++) {
        if (!refine_through_ladder(trees, samples, starts[k], coarse, quiet, coarse_results[k])) continue;
        summary.global_starts++;
        tried.push_back(k);
    }
    std::stable_sort(tried.begin(), tried.end(),
                     [&](size_t a, size_t b) { return better(coarse_results[a], coarse_results[b]); });
    for (size_t r = 0;
         r < tried.size() && r < static_cast<size_t>(kSearchSettings.final_starts) && !cancel_requested(quiet); r++) {
        LadderResult result;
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
    if (best.polished < order.size()) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return better(best.tried[a].result, best.tried[b].result); });
        order.resize(best.polished);
        std::sort(order.begin(), order.end());
    }
    PairingSets sets;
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
    const NEWMAT::Matrix chosen = winner.matrix;
    if (!cancel_requested(run) && polish_with_hops(trees, sets, chosen, model, hopped) && hopped.cost < winner.cost)
        winner = hopped;
    best.result = best.tried[at].result;
    best.name = best.tried[at].name;
    best.result.matrix = winner.matrix;
    if (cancel_requested(run)) return;
    KdTree own_tree;
    const KdTree& fixed_tree = fixed_nodes(trees, own_tree);
    best.result.cost = placement_cost(trees, fixed_tree, winner.matrix, 1, run.cancel);
    if (cancel_requested(run)) return;
    best.result.score = score_matrix(trees, winner.matrix, run.threads);
    summary.assigned = true;
    summary.assignment_cost = winner.cost;
    say(run, "\t>>assigned pairs: %d tries polished; the best is %s, assignment cost %g\n",
        static_cast<int>(order.size()), best.name.c_str(), winner.cost);
}

// The input placement, unrefined and scored.
LadderResult as_read(const TreePair& trees, const ModelChoice& model, int threads)
{
    LadderResult raw;
    raw.matrix = identity4();
    KdTree own_tree;
    const KdTree& fixed_tree = fixed_nodes(trees, own_tree);
    raw.cost = placement_cost(trees, fixed_tree, raw.matrix, threads);
    raw.score = score_matrix(trees, raw.matrix, threads);
    raw.rung = model.model;
    raw.kept_start = true;
    return raw;
}

// The winner's twins; when the winner is good, the best of those that come
// near it without matching it is refined (one, so that a pair whose every placement scores
// alike pays for one refinement only); one that agrees better wins (larger
// trees only: on small ones the assigned pairs choose). Every twin joins the
// placements the ambiguity weighs.
void weigh_twins(const TreePair& trees, const LadderSettings& settings, RunContext& quiet, Best& best,
                 std::vector<WeighedPlacement>& weighed)
{
    const ModelChoice& model = settings.model;
    std::vector<NEWMAT::Matrix> twins;
    twin_starts(trees.moving, best.result.matrix, model.b_mirror || model.model == Model::affine, quiet, twins);
    const double winner = best.result.score.score;
    std::vector<AlignmentScore> scores;
    score_matrices(trees, twins, quiet.threads, scores, quiet.cancel);
    std::vector<LadderResult> scored(twins.size());
    size_t refine = twins.size();
    for (size_t k = 0; k < twins.size(); k++) {
        scored[k].matrix = twins[k];
        scored[k].score = scores[k];
        scored[k].kept_start = true;
        const double s = scored[k].score.score;
        if (s >= kTwinRefineShare * winner && s < kAmbiguousShare * winner &&
            (refine == twins.size() || s > scored[refine].score.score))
            refine = k;
    }
    // A winner that is not good is judged so whatever its twins score.
    if (refine < twins.size() && best.result.score.good && !cancel_requested(quiet)) {
        LadderSettings with_score = settings;
        with_score.score = true;
        LadderResult refined;
        if (refine_through_ladder(trees, trees, twins[refine], with_score, quiet, refined) &&
            refined.score.score > scored[refine].score.score)
            scored[refine] = refined;
    }
    for (size_t k = 0; k < twins.size(); k++) {
        const std::string name = "twin " + std::to_string(k + 1);
        weighed.push_back(WeighedPlacement{scored[k].matrix, scored[k].score.score, name});
        if (best.polished == 0 && !scored[k].kept_start && scored[k].score.score > best.result.score.score) {
            best.result = scored[k];
            best.name = name;
        }
    }
}

// The input placement, a try like the others: refined through the ladder
// unless it lies too far from the other tree to refine (a local run keeps
// no large turn).
// Outputs: input  as read; input_refined  refined, or as read
void try_input_placement(const TreePair& trees, const ModelChoice& model, const LadderSettings& settings, bool local,
                         RunContext& quiet, RunContext& run, Best& best, LadderResult& input,
                         LadderResult& input_refined)
{
    input = as_read(trees, model, run.threads);
    input_refined = input;
    const bool refine_input =
        local || !best.found || !(input.score.score < kSearchSettings.input_refine_share * best.result.score.score);
    if (refine_input && !cancel_requested(run)) {
        LadderSettings input_settings = settings;
        input_settings.score = true;
        LadderResult refined;
        if (refine_through_ladder(trees, trees, input.matrix, input_settings, quiet, refined)) {
            double turn = 0;
            bool mirrored = false;
            // A local run keeps no large turn: the input placement stands instead.
            if (!local ||
                (turn_between(input.matrix, refined.matrix, turn, mirrored) && !mirrored && turn <= kLocalTurnDeg))
                input_refined = refined;
        }
    }
    // Unrefined, it lies too far from the other tree for the assigned pairs
    // to polish it to anything the other tries do not reach.
    consider(input_refined, "input", best, refine_input);
    if (refine_input)
        say(run, "\t>>input placement: agreement %.4f as read, %.4f refined, placement cost %g\n", input.score.score,
            input_refined.score.score, input_refined.cost);
    else
        say(run, "\t>>input placement: agreement %.4f as read, not refined (the trees hardly overlap as read)\n",
            input.score.score);
}

// The winner's twins weighed, and whether a second placement scores as well.
void weigh_ambiguity(const TreePair& trees, const LadderSettings& settings, RunContext& quiet, RunContext& run,
                     Best& best, SearchSummary& summary)
{
    {
        // Small trees weigh the twins alone: their agreement ranks their
        // other tries less surely than the assigned pairs did.
        std::vector<WeighedPlacement> twins;
        weigh_twins(trees, settings, quiet, best, twins);
        std::vector<WeighedPlacement>& weighed = best.polished == 0 ? best.weighed : twins;
        if (best.polished == 0) weighed.insert(weighed.end(), twins.begin(), twins.end());
        find_ambiguity(trees.moving, WeighedPlacement{best.result.matrix, best.result.score.score, best.name}, weighed,
                       summary.ambiguity);
        summary.ambiguous = summary.ambiguity.ambiguous;
        if (summary.ambiguous)
            say(run, "\t>>ambiguous: %s, turned %.1f degrees%s from %s, scores %.4f against %.4f\n",
                summary.ambiguity.other.c_str(), summary.ambiguity.turn_deg,
                summary.ambiguity.mirrored ? " and mirrored" : "", best.name.c_str(), summary.ambiguity.score,
                best.result.score.score);
    }
}

// Never farther apart than as read: else the input placement wins.
void keep_never_farther(const TreePair& trees, const LadderResult& input, const LadderResult& input_refined,
                        RunContext& run, Best& best, SearchSummary& summary)
{
    PlacementGauge gauge;
    placement_gauge_build(trees, gauge, run.threads);
    summary.apart_input = both_way_median(trees, gauge, input.matrix);
    summary.apart_result = both_way_median(trees, gauge, best.result.matrix);
    if (summary.apart_result > summary.apart_input) {
        const double refined_apart = both_way_median(trees, gauge, input_refined.matrix);
        best.result = refined_apart <= summary.apart_input ? input_refined : input;
        best.name = "input";
        summary.apart_result = std::min(refined_apart, summary.apart_input);
        summary.kept_input = true;
        summary.ambiguous = false;
        summary.ambiguity = Ambiguity();
        say(run, "\t>>the winner lay farther from the fixed tree than the input: the input placement instead\n");
    }
}

// The winner into the search's summary.
void summarize_winner(const Best& best, NEWMAT::Matrix& matrix, SearchSummary& summary)
{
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
}

} // namespace

bool search_alignment(const TreePair& trees, const std::vector<NEWMAT::Matrix>& hypotheses, const ModelChoice& model,
                      bool local, RunContext& run, NEWMAT::Matrix& matrix, SearchSummary& summary)
{
    const NewmatLock lock(newmat_mutex());
    summary = SearchSummary();
    summary.ran = true;
    LadderSettings settings{model, model.model != Model::rigid};
    PointSet fixed_sample, moving_sample;
    const std::vector<int> no_parents;
    const TreePair samples{fixed_sample, no_parents, moving_sample, no_parents};
    if (trees.fixed.size() > kSearchSettings.ladder_sample_points ||
        trees.moving.size() > kSearchSettings.ladder_sample_points) {
        sampled_points(trees.fixed, trees.fixed_parents, fixed_sample, kSearchSettings.ladder_sample_points);
        sampled_points(trees.moving, trees.moving_parents, moving_sample, kSearchSettings.ladder_sample_points);
        settings.coarse = &samples;
    }
    NullSink drop;
    RunContext quiet = run;
    quiet.sink = &drop;

    Best best;
    // On the smallest trees every try is cheap and the verdict least sure:
    // every RANSAC hypothesis is refined, and the global starts too unless
    // one of those is judged good; on small ones the search stops as on
    // larger ones. Either way the assigned pairs choose among the tries.
    best.polished = local ? 0 : assignment_tries(trees);
    summary.local = local;
    for (size_t k = 0; !local && k < hypotheses.size() && !cancel_requested(run); k++) {
        // Further hypotheses only when the best so far is not good.
        if (best.found && best.result.score.good && best.polished != kEveryTry) break;
        LadderResult result;
        if (!refine_through_ladder(trees, trees, hypotheses[k], settings, k == 0 ? run : quiet, result)) continue;
        summary.hypotheses++;
        say(run, "\t>>hypothesis %d of %d: %s %s, placement cost %g, score %.4f, %s%s\n", static_cast<int>(k + 1),
            static_cast<int>(hypotheses.size()), result.kept_start ? "the start kept," : model_name(result.rung),
            result.kept_start ? "no fit placed it better" : "fit", result.cost, result.score.score,
            result.score.good ? "good" : "not good: ", result.score.reason.c_str());
        consider(result, "ransac " + std::to_string(k + 1), best);
    }
    // A cancelled search wants no result, and each further step of a large
    // tree (a score, a placement cost) takes a while.
    if (cancel_requested(run)) return false;
    LadderResult input, input_refined;
    try_input_placement(trees, model, settings, local, quiet, run, best, input, input_refined);
    if (cancel_requested(run)) return false;
    // A try judged good makes the global starts needless; on the smallest
    // trees only a good RANSAC hypothesis does.
    const bool good_enough =
        best.found && best.result.score.good && (best.polished != kEveryTry || summary.hypotheses > 0);
    if (!local && !cancel_requested(run) && !good_enough) {
        // When the assigned pairs choose, only their winner is scored.
        LadderSettings start_settings = settings;
        start_settings.score = best.polished == 0;
        try_global_starts(trees, start_settings, quiet, best, summary);
        say(run, "\t>>global starts: %d tried; the best is %s, placement cost %g\n", summary.global_starts,
            best.found ? best.name.c_str() : "none", best.found ? best.result.cost : 0.0);
    }
    if (!best.found || cancel_requested(run)) return false;
    if (best.polished > 0) choose_by_assignment(trees, model, run, best, summary);
    if (best.polished > 0 && !summary.assigned)
        best.result.score = score_matrix(trees, best.result.matrix, run.threads);
    if (!local && !cancel_requested(run)) weigh_ambiguity(trees, settings, quiet, run, best, summary);
    if (cancel_requested(run)) return false;
    keep_never_farther(trees, input, input_refined, run, best, summary);
    summarize_winner(best, matrix, summary);
    return true;
}

} // namespace morph
