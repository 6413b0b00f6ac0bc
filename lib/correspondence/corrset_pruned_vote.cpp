#include "correspondence/corrset_pruned_vote.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_context_scores.h"
#include "correspondence/corrset_sketch.h"
#include "correspondence/corrset_vote.h"
#include "support/parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morph
{

// The scores of kSeedPairs pairs (ra[c], b[c]), each summed in rank order as
// the blocked kernel sums it; the pairs advance together so that their sums
// do not wait on each other.
void seed_scores(const double* const* ra, const double* const* b, size_t n, double* out)
{
    double s[kSeedPairs];
    std::fill(s, s + kSeedPairs, 0.0);
    for (size_t k = 0; k < n; k++)
        for (size_t c = 0; c < kSeedPairs; c++) {
            const double d = ra[c][k] - b[c][k];
            s[c] += d * d;
        }
    std::copy(s, s + kSeedPairs, out);
}

namespace
{

using morph::all_values_finite;
using morph::by_segment;
using morph::kRanks;
using morph::kSeedPairs;
using morph::kSketchSegments;
using morph::nearest_sketches;
using morph::offer_bound;
using morph::resample_curve;
using morph::resampling;
using morph::Resampling;
using morph::seed_scores;
using morph::sketch_curve;
using morph::VoteBounds;

// Bounds for the voting of the resampled-context scores of A against B, or
// false when no pruning is safe: a NaN or infinite context value could make
// a term NaN, and a NaN score takes part in the picks. Each row is scored
// exactly against the kSeedPairs columns of the nearest sketches, and each
// column against the kSeedPairs nearest rows; a column's bound is the
// kVoteRanks-th smallest of its scores. B's sketches go to col_sketches when
// no value is negative, to bound the scores from below.
bool vote_bounds(const ValueMatrix& contexts_a, const ValueMatrix& contexts_b, bool linear, int threads,
                 VoteBounds& bounds, std::vector<double>& col_sketches)
{
    const size_t n_a = contexts_a.size(), n_b = contexts_b.size();
    if (n_a < kSeedPairs || n_b < kSeedPairs || !all_values_finite(contexts_a) || !all_values_finite(contexts_b))
        return false;
    const double inf = std::numeric_limits<double>::infinity();
    const Resampling rs = resampling(n_a, n_b, linear);

    std::vector<double> sketch_a(n_a * kSketchSegments), sketch_b(n_b * kSketchSegments);
    morph::parallel_for(threads, n_a, n_b, [&](size_t begin, size_t end) {
        std::vector<double> ra(n_b);
        for (size_t i = begin; i < end; i++) {
            resample_curve(rs, contexts_a[i].data(), 0, n_b, ra.data());
            sketch_curve(ra.data(), n_b, &sketch_a[i * kSketchSegments]);
        }
    });
    morph::parallel_for(threads, n_b, n_b, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; j++) sketch_curve(contexts_b[j].data(), n_b, &sketch_b[j * kSketchSegments]);
    });

    const std::vector<double> segments_a = by_segment(sketch_a, n_a), segments_b = by_segment(sketch_b, n_b);
    std::vector<double> seed_best(n_a * kRanks, inf);
    std::vector<size_t> row_seed(n_a * kSeedPairs, 0);
    bounds.col_bound.assign(n_b, inf);
    morph::parallel_for(threads, n_a, kSeedPairs * n_b + n_b * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> ra(n_b), dist;
        for (size_t i = begin; i < end; i++) {
            size_t* seed = &row_seed[i * kSeedPairs];
            nearest_sketches(&sketch_a[i * kSketchSegments], segments_b, n_b, dist, seed);
            resample_curve(rs, contexts_a[i].data(), 0, n_b, ra.data());
            const double* curves_a[kSeedPairs];
            const double* curves_b[kSeedPairs];
            for (size_t c = 0; c < kSeedPairs; c++) {
                curves_a[c] = ra.data();
                curves_b[c] = contexts_b[seed[c]].data();
            }
            double score[kSeedPairs];
            seed_scores(curves_a, curves_b, n_b, score);
            for (size_t c = 0; c < kSeedPairs; c++) offer_bound(score[c], &seed_best[i * kRanks]);
        }
    });
    morph::parallel_for(threads, n_b, kSeedPairs * n_b + n_a * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> ra(kSeedPairs * n_b), dist;
        size_t near[kSeedPairs];
        for (size_t j = begin; j < end; j++) {
            nearest_sketches(&sketch_b[j * kSketchSegments], segments_a, n_a, dist, near);
            const double* curves_a[kSeedPairs];
            const double* curves_b[kSeedPairs];
            for (size_t c = 0; c < kSeedPairs; c++) {
                resample_curve(rs, contexts_a[near[c]].data(), 0, n_b, &ra[c * n_b]);
                curves_a[c] = &ra[c * n_b];
                curves_b[c] = contexts_b[j].data();
            }
            double score[kSeedPairs], best[kRanks];
            seed_scores(curves_a, curves_b, n_b, score);
            std::fill(best, best + kRanks, inf);
            for (size_t c = 0; c < kSeedPairs; c++) offer_bound(score[c], best);
            bounds.col_bound[j] = best[kRanks - 1];
        }
    });
    morph::fix_seed_bounds(seed_best, bounds);
    if (morph::all_values_nonnegative(contexts_a) && morph::all_values_nonnegative(contexts_b)) {
        col_sketches.swap(sketch_b);
        bounds.col_sketches = &col_sketches;
    }
    return true;
}

// Votes the nearest-neighbour (linear false) or linear resampled-context
// scores of A against B into arr_votematrix, as vote_similarity_matrix votes the
// full matrix of compare_contexts_nearest or compare_contexts_linear: entries
// that no voting step can pick are left at +infinity instead of scored.
void vote_resampled_contexts(const ValueMatrix& contexts_a, const ValueMatrix& contexts_b, bool linear,
                             ValueMatrix& arr_votematrix, morph::RunContext& run)
{
    VoteBounds bounds;
    std::vector<double> col_sketches;
    const bool pruned = vote_bounds(contexts_a, contexts_b, linear, run.threads, bounds, col_sketches);
    ValueMatrix sim(contexts_a.size(), std::vector<double>(contexts_b.size(), 0.0));
    morph::score_contexts(contexts_a, contexts_b, linear, pruned ? &bounds : nullptr, run.threads, sim);
    vote_similarity_matrix(sim, 1, arr_votematrix, run);
}

} // namespace

bool vote_contexts_resampled(const ValueMatrix& distances_a, const ValueMatrix& distances_b, bool b_linear,
                             ValueMatrix& arr_votematrix, morph::RunContext& run)
{
    if (!morph::check_context_inputs(distances_a, distances_b, run)) return false;
    vote_resampled_contexts(distances_a, distances_b, b_linear, arr_votematrix, run);
    return true;
}

bool vote_contexts_resampled(const ValueMatrix& distances_a, const ValueMatrix& distances_b, bool b_linear,
                             ValueMatrix& arr_votematrix)
{
    morph::RunContext run;
    return vote_contexts_resampled(distances_a, distances_b, b_linear, arr_votematrix, run);
}

} // namespace morph
