#include "search/registration.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_multimatch.h"
#include "correspondence/corrset_refine.h"
#include "correspondence/corrset_seed_lean.h"
#include "correspondence/match_engine.h"
#include "correspondence/ransac.h"
#include "search/alignment_search.h"
#include "support/memory_budget.h"
#include "support/message_log.h"
#include "support/newmat_guard.h"
#include "verdict/cable_sample.h"

#include <newmat/newmat.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace morph
{

namespace
{

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void copy_matrix(const NEWMAT::Matrix& m, double out[4][4])
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[r][c] = m(r + 1, c + 1);
}

int count_matched(const std::vector<int>& match)
{
    int n = 0;
    for (int m : match)
        if (m != -1) n++;
    return n;
}

// Memory per node of the whole trees beside the matching: the moved copy, the
// k-d trees and pair lists of the refinement.
constexpr double kWholeTreeBytesPerNode = 512;
// Proposed sample sizes are rounded down to this step, and are at most the
// default budget, whose matching takes seconds, not hours.
constexpr size_t kProposalStep = 1000;
constexpr double kBytesPerMB = 1024.0 * 1024.0;

// The largest sample size whose matching fits in `avail` bytes beside the
// whole trees, rounded down to kProposalStep (or 0 when none of 5 fits).
size_t fitting_sample_size(double avail, size_t n_whole, int threads)
{
    const auto fits = [&](size_t n) {
        return corrset_seed_lean_peak_bytes(n, n, threads) + kWholeTreeBytesPerNode * static_cast<double>(n_whole) <=
               avail;
    };
    if (!fits(kMinSamplePoints)) return 0;
    size_t lo = kMinSamplePoints, hi = kMinSamplePoints;
    while (fits(hi * 2)) hi *= 2;
    hi *= 2;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo >= kProposalStep ? lo / kProposalStep * kProposalStep : lo;
}

// Refuses, before any step, sets whose matching on every point cannot fit,
// and proposes a sample size that does.
bool exact_matching_fits(size_t n_fixed, size_t n_moving, const RegistrationOptions& options, RunContext& run)
{
    const double need = registration_peak_bytes(n_fixed, n_moving, options, run.threads);
    const MemoryBudget budget = memory_budget_of(run, MemoryScope::in_use);
    const double avail = budget.bytes;
    if (need <= avail) return true;
    const size_t n_fit = std::min(fitting_sample_size(avail, n_fixed + n_moving, run.threads),
                                  static_cast<size_t>(kDefaultSamplePoints));
    complain(run,
             "ERROR: matching trees of %zu and %zu nodes on every node needs about %.0f MB of memory, more than "
             "%s! \n",
             n_fixed, n_moving, need / kBytesPerMB, budget_origin(budget).c_str());
    if (n_fit > 0)
        complain(run, "ERROR: --max-points %zu matches samples of at most that many nodes per tree and fits. \n",
                 n_fit);
    fail(run, Failure::memory, Stage::initial_matching);
    return false;
}

// The sample of one set, with its line.
void sample_set(const PointSet& points, const std::vector<int>& parents, size_t n_max, const char* name,
                CableSample& sample, PointSet& sampled, RunContext& run)
{
    sample_cable(points, parents, n_max, sample);
    sampled.clear();
    for (size_t j : sample.nodes) sampled.push_back(points[j]);
    if (sample.nodes.size() == points.size()) return;
    if (sample.spacing > 0)
        say(run,
            "\t>>sampled %zu of %zu nodes of the %s tree: %zu roots, branch points and leaves, the rest every %g "
            "of its %g of cable \n",
            sample.nodes.size(), points.size(), name, sample.kept_ends, sample.spacing, sample.cable_length);
    else
        say(run, "\t>>sampled %zu of %zu nodes of the %s tree, evenly in file order \n", sample.nodes.size(),
            points.size(), name);
}

// RANSAC refused the matching's pairs (fewer than a sample), or accepted
// no fit of them.
bool too_few_pairs_for_ransac(const RunContext& match_run)
{
    return match_run.failure == Failure::input &&
           (match_run.failed_stage == Stage::ransac || match_run.failed_stage == Stage::affine_refinement);
}

// The refinement's figures of a search: the trimmed mean pair distance under
// RANSAC's transform (when there was one) and under the chosen one.
void summarize_refinement(const PointSet& fixed, const KdTree& kdtree_fixed, const PointSet& moving, bool ransac_found,
                          const NEWMAT::Matrix& chosen, const RunContext& run, RegistrationResult& result)
{
    ICPPairs pairs;
    NEWMAT::Matrix ransac(4, 4);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) ransac(r + 1, c + 1) = result.ransac_matrix[r][c];
    if (ransac_found) trimmed_pair_distance(fixed, kdtree_fixed, moving, ransac, pairs, result.refine.mean_start);
    // Each pass over a large tree takes a while; a cancelled run is failed after.
    if (cancel_requested(run)) return;
    trimmed_pair_distance(fixed, kdtree_fixed, moving, chosen, pairs, result.refine.mean_final);
    result.refine.ran = true;
    result.refine.rounds = result.search.rounds;
    result.refine.hit_round_cap = result.search.hit_round_cap;
    result.refine.overlap_moving = result.search.overlap_moving;
    result.refine.overlap_fixed = result.search.overlap_fixed;
    bool same = ransac_found;
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 4; c++) same = same && chosen(r, c) == ransac(r, c);
    result.refine.kept = !same;
}

} // namespace

double registration_peak_bytes(size_t n_fixed, size_t n_moving, const RegistrationOptions& options, int threads)
{
    const int budget = sample_budget(options);
    if (budget > 0) {
        n_fixed = std::min(n_fixed, static_cast<size_t>(budget));
        n_moving = std::min(n_moving, static_cast<size_t>(budget));
    }
    // The matching puts the smaller set first.
    return corrset_seed_lean_peak_bytes(std::min(n_fixed, n_moving), std::max(n_fixed, n_moving), threads);
}

bool register_point_sets(const PointSet& fixed, const PointSet& moving, const RegistrationOptions& options,
                         RunContext& run, RegistrationResult& result)
{
    return register_trees(fixed, {}, moving, {}, options, run, result);
}

namespace
{

// Refuses options that validate refuses, with the run's message and stage.
// Returns: true when refused
bool options_refused(const RegistrationOptions& options, RunContext& run)
{
    switch (validate(options)) {
    case OptionProblem::none: return false;
    case OptionProblem::sample_too_small:
        complain(run, "ERROR: a sample needs at least %d points. \n", kMinSamplePoints);
        break;
    case OptionProblem::exact_with_max_points:
        complain(run,
                 "ERROR: matching every point (exact) and a sample size (max_points) cannot be given together. \n");
        break;
    }
    fail(run, Failure::input, Stage::options);
    return true;
}

// The two sets' cable samples, what the matching runs on when a set has more
// than n_max points.
struct Samples {
    CableSample fixed_sample, moving_sample;
    PointSet fixed_points, moving_points;
};

// Samples both sets, after checking the whole sets' shape as the matching
// would (a sample could hide or make a lack of shape).
// Returns: false when a whole set has no shape to match
bool sample_both(const TreePair& trees, size_t n_max, const RegistrationOptions& options, Samples& samples,
                 RegistrationResult& result, RunContext& run)
{
    if (!(shape_usable(trees.fixed, "point set A", run) && shape_usable(trees.moving, "point set B", run)))
        return false;
    const size_t n_size = static_cast<size_t>(sample_size(options));
    if (options.max_points == 0)
        say(run,
            "\t>>refine matches samples of at most %zu nodes of each tree of more than %zu (--exact: every node) \n",
            n_size, n_max);
    // A set within the budget is matched whole.
    const auto size_of = [&](const PointSet& points) { return points.size() > n_max ? n_size : n_max; };
    sample_set(trees.fixed, trees.fixed_parents, size_of(trees.fixed), "fixed", samples.fixed_sample,
               samples.fixed_points, run);
    sample_set(trees.moving, trees.moving_parents, size_of(trees.moving), "moving", samples.moving_sample,
               samples.moving_points, run);
    result.sample.sampled = true;
    result.sample.fixed_points = static_cast<int>(samples.fixed_points.size());
    result.sample.fixed_total = static_cast<int>(trees.fixed.size());
    result.sample.moving_points = static_cast<int>(samples.moving_points.size());
    result.sample.moving_total = static_cast<int>(trees.moving.size());
    return true;
}

// How the matching ended: matched (RANSAC found a transform), or, under
// refinement, too few pairs for RANSAC so that the search starts alone.
struct MatchingEnd {
    bool matched = false;
    bool search_only = false;
};

// The matching and RANSAC. Under refinement every few distinct RANSAC
// transforms are tried, and a matching with too few pairs for RANSAC is no
// failure: the global starts search instead. The matching's messages wait
// until that is known.
MatchingEnd match_sets(const PointSet& fixed, const PointSet& moving, const RegistrationOptions& options, bool sampled,
                       const ModelChoice& model, MatchResult& matching, RunContext& run)
{
    HeldMessages held(*run.sink);
    RunContext held_run = run;
    held_run.sink = &held;
    MatchSettings settings;
    settings.model = model;
    if (options.refine) settings.n_hypotheses = kSearchSettings.ransac_hypotheses;
    if (options.refine && sampled) settings.ransac_iterations = kSampledRansacIterations;
    RunContext& match_run = options.refine ? held_run : run;
    MatchingEnd end;
    end.matched = match_point_sets(fixed, moving, settings, matching, match_run);
    end.search_only = options.refine && !end.matched && too_few_pairs_for_ransac(held_run);
    if (options.refine) {
        if (end.search_only) {
            held.drop();
            say(run, "\t>>too few matched pairs for RANSAC: the principal-axis starts instead \n");
        } else {
            held.release();
            if (!end.matched) fail(run, held_run.failure, held_run.failed_stage);
        }
    }
    return end;
}

// The pairs RANSAC was given: the initial matching without any partner
// named twice, turned to (fixed node, moving node) and sorted.
template <typename FixedNode, typename MovingNode>
void record_matches(const MatchResult& matching, size_t n_second, const FixedNode& fixed_node,
                    const MovingNode& moving_node, RegistrationResult& result)
{
    std::vector<int> one_to_one = matching.initial;
    RunContext quiet;
    NullSink drop;
    quiet.sink = &drop;
    drop_all_multi_matches(one_to_one, static_cast<int>(n_second), quiet);
    result.counts.after_multimatch_removal = count_matched(one_to_one);
    for (size_t k = 0; k < one_to_one.size(); k++) {
        if (one_to_one[k] == -1) continue;
        const int first = static_cast<int>(k);
        result.matches.emplace_back(fixed_node(matching.swapped ? one_to_one[k] : first),
                                    moving_node(matching.swapped ? first : one_to_one[k]));
    }
    std::sort(result.matches.begin(), result.matches.end());
}

// The refinement of a sampled, unrefined run on the whole sets: it keeps
// RANSAC's transform unless it lowers the trimmed mean pair distance, and a
// refused input also leaves RANSAC's result, which is no failure of the run.
void refine_whole_sets(const PointSet& fixed_whole, const PointSet& moving_whole, const ModelChoice& model,
                       NEWMAT::Matrix& x4x4_b_to_a, PointSet& moved, RegistrationResult& result, RunContext& run)
{
    TrimmedICPStats stats;
    RunContext refine_run;
    refine_run.sink = run.sink;
    refine_run.cancel = run.cancel;
    refine_run.threads = run.threads;
    if (!refine_affine_trimmed_icp(fixed_whole, moving_whole, x4x4_b_to_a, stats, model, refine_run)) {
        complain(run, "ERROR: q_affine_refine_trimmedICP() return false! \n");
        return;
    }
    result.refine.ran = true;
    result.refine.rounds = stats.n_rounds;
    result.refine.mean_start = stats.d_mean_start;
    result.refine.mean_final = stats.d_mean_final;
    result.refine.kept = stats.b_refined;
    result.refine.hit_round_cap = stats.hit_round_cap;
    result.refine.overlap_moving = stats.share_b_final;
    result.refine.overlap_fixed = stats.share_a_final;
    if (stats.b_refined) apply_affine(x4x4_b_to_a, moving_whole, moved);
}

// The search, its scores and costs taking the fixed tree's half and k-d tree
// from `prepared` (prepared here unless it is already).
bool search_with_prepared(const TreePair& trees, const std::vector<NEWMAT::Matrix>& hypotheses,
                          const ModelChoice& model, bool local, RunContext& run, NEWMAT::Matrix& matrix,
                          SearchSummary& summary, PreparedFixed& prepared)
{
    if (cancel_requested(run)) return false;
    if (!prepared.ready) prepared = prepare_fixed(trees.fixed, trees.fixed_parents, run.threads, run.cancel);
    if (!prepared.ready) return false;
    const TreePair scored{trees.fixed, trees.fixed_parents, trees.moving, trees.moving_parents, &prepared};
    return search_alignment(scored, hypotheses, model, local, run, matrix, summary);
}

} // namespace

bool register_trees(const PointSet& fixed_whole, const std::vector<int>& fixed_parents, const PointSet& moving_whole,
                    const std::vector<int>& moving_parents, const RegistrationOptions& options, RunContext& run,
                    RegistrationResult& result, PreparedFixed* fixed_prepared)
{
    const Clock::time_point start = Clock::now();
    // The matching holds this lock for its whole run anyway; the matrices here
    // are newmat's too.
    const NewmatLock lock(newmat_mutex());
    result = RegistrationResult();
    if (options_refused(options, run)) return false;
    const TreePair trees{fixed_whole, fixed_parents, moving_whole, moving_parents};
    const size_t n_max = static_cast<size_t>(sample_budget(options));
    const bool sampled = n_max > 0 && (fixed_whole.size() > n_max || moving_whole.size() > n_max);
    if (!sampled && !exact_matching_fits(fixed_whole.size(), moving_whole.size(), options, run)) return false;
    // Drawn here, not inside the search, so that the report can name it (also when
    // a sampled tree is refused).
    result.seed = options.seed ? *options.seed : ransac_seed();
    run.random.reseed(result.seed);
    Samples samples;
    if (sampled && !sample_both(trees, n_max, options, samples, result, run)) return false;
    // The matching's sets: the samples, or the whole sets.
    const PointSet& fixed = sampled ? samples.fixed_points : fixed_whole;
    const PointSet& moving = sampled ? samples.moving_points : moving_whole;
    const auto fixed_node = [&](int k) {
        return sampled ? static_cast<int>(samples.fixed_sample.nodes[static_cast<size_t>(k)]) : k;
    };
    const auto moving_node = [&](int k) {
        return sampled ? static_cast<int>(samples.moving_sample.nodes[static_cast<size_t>(k)]) : k;
    };
    result.moving_first = fixed.size() > moving.size();

    // Every context comparison votes, RANSAC fits the model.
    const ModelChoice model{options.model, options.mirror};
    MatchResult matching;
    const MatchingEnd end = match_sets(fixed, moving, options, sampled, model, matching, run);
    if (!matching.initial.empty()) result.counts.initial_matches = count_matched(matching.initial);
    result.seconds.matching = seconds_since(start);
    if (!end.matched && !end.search_only) {
        complain(run, "ERROR: corrset() return false! \n");
        // The matching has recorded its stage; this keeps one for any other.
        fail(run, Failure::input, Stage::matching);
        result.seconds.total = seconds_since(start);
        return false;
    }
    NEWMAT::Matrix x4x4_b_to_a;
    PointSet moved;
    if (end.matched) {
        x4x4_b_to_a = matching.x4x4_b_to_a;
        moved = std::move(matching.moved);
        copy_matrix(x4x4_b_to_a, result.ransac_matrix);
    }
    record_matches(matching, matching.swapped ? fixed.size() : moving.size(), fixed_node, moving_node, result);

    // A sample's transform moves every node; the refinement then fits the
    // whole trees, which the sample only sketched.
    if (sampled && end.matched) apply_affine(x4x4_b_to_a, moving_whole, moved);

    if (options.refine || sampled) {
        const Clock::time_point refine_start = Clock::now();
        PreparedFixed own_prepared;
        PreparedFixed& prepared = fixed_prepared != nullptr ? *fixed_prepared : own_prepared;
        if (!options.refine) {
            refine_whole_sets(fixed_whole, moving_whole, model, x4x4_b_to_a, moved, result, run);
        } else if (search_with_prepared(trees, matching.hypotheses, model, options.local, run, x4x4_b_to_a,
                                        result.search, prepared)) {
            // When nothing could be refined RANSAC's result stands, if there is one;
            // a cancelled run (failed below) skips the report's passes over every node.
            if (!cancel_requested(run)) {
                summarize_refinement(fixed_whole, prepared.nodes, moving_whole, end.matched, x4x4_b_to_a, run, result);
                apply_affine(x4x4_b_to_a, moving_whole, moved);
            }
        } else if (!end.matched && !cancel_requested(run)) {
            complain(run, "ERROR: no start of the registration could be refined! \n");
            fail(run, Failure::input, Stage::search);
            result.seconds.total = seconds_since(start);
            return false;
        }
        result.seconds.refine = seconds_since(refine_start);
        // A cancelled refinement stopped early: its winner is no result.
        if (cancel_requested(run)) {
            fail(run, Failure::cancelled, Stage::refinement);
            return false;
        }
    }

    copy_matrix(x4x4_b_to_a, result.matrix);
    result.moved = std::move(moved);
    result.seconds.total = seconds_since(start);
    return true;
}

} // namespace morph
