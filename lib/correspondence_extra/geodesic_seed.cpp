/*
 * Builds an initial point-to-point matching of two sets from distances along their neighbour
 * graphs. The public entry first turns down unusable settings, sets above the size cap and
 * problems whose estimated peak does not fit in memory, then runs the steps under a handler for
 * failed allocations. Data goes from normalized points to distance matrices, to sorted rows used
 * as contexts, to one vote matrix shared by the voters, and last to a column or -1 per point of
 * set 1. Set 2's distances must be rescaled before contexts are made from them, and all contexts
 * must exist before a voter runs.
 */
#include "correspondence_extra/geodesic_seed.h"

#include "correspondence/corrset_context_scores.h"
#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_pruned_vote.h"
#include "correspondence/corrset_seed_lean.h"
#include "correspondence/corrset_vote.h"
#include "correspondence_extra/corrset_geodesic.h"
#include "support/parallel.h"

#include <new>

namespace morph
{

namespace
{

double sum_all(const ValueMatrix& m)
{
    double s = 0;
    for (const auto& row : m)
        for (double v : row) s += v;
    return s;
}

// The histogram comparison of two sets of contexts, every pair scored.
void histogram_similarity(const ValueMatrix& context_1, const ValueMatrix& context_2, int n_bin, int threads,
                          ValueMatrix& sim)
{
    // Both sets share one bin width, taken from the largest value in either, since counts are
    // comparable only when bin k covers the same range on both sides. With a maximum of 10 and 5
    // bins, w is 2.
    double c = 0;
    for (const ValueMatrix* m : {&context_1, &context_2})
        for (const auto& row : *m)
            for (double x : row)
                if (x > c) c = x;
    const double w = c / n_bin;
    const size_t n1 = context_1.size(), n2 = context_2.size(), nb = static_cast<size_t>(n_bin);
    // counts_1 is one flat array, point after point: with 10 bins, point 3 owns entries 30 to 39.
    std::vector<int> counts_1(n1 * nb, 0), counts_2;
    for (size_t i = 0; i < n1; i++) histogram_counts(context_1[i], w, n_bin, &counts_1[i * nb]);
    bin_major_counts(context_2, w, n_bin, counts_2, threads);
    // All rows get their full size before the threads start, because each thread then writes
    // through raw pointers into its own rows and needs no lock.
    sim.assign(n1, std::vector<double>(n2, 0.0));
    parallel_for(threads, n1, n2 * nb, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            histogram_scores(&counts_1[i * nb], counts_2, n2, nb, n1, n2, sim[i].data());
    });
}

// The column of a row's highest vote when no other column has as many, else
// -1; votes are sums of whole numbers, never NaN.
int unique_top(const std::vector<double>& votes)
{
    // n_top counts the columns sharing the best vote so far and restarts at 1 on a higher one.
    // Votes {2, 5, 5} end with n_top 2 and give -1; {2, 5, 5, 7} restart at column 3 and give 3.
    size_t top = 0, n_top = 0;
    for (size_t j = 0; j < votes.size(); j++) {
        if (n_top == 0 || votes[j] > votes[top]) {
            top = j;
            n_top = 1;
        } else if (votes[j] == votes[top]) {
            n_top++;
        }
    }
    // An empty row leaves n_top at 0 and gives -1; a row with a single column also gives -1,
    // having no rival to beat.
    return n_top == 1 && votes.size() > 1 ? static_cast<int>(top) : -1;
}

bool geodesic_steps(const PointSet& set_1, const PointSet& set_2, const ContextVoters& voters, int K,
                    InitialMatch& initial, RunContext& run)
{
    const size_t n1 = set_1.size(), n2 = set_2.size();
    // Set before anything can fail, so a false return leaves each point unmatched.
    initial.match.assign(n1, -1);
    if (!normalize_seed_sets(set_1, set_2, initial.norm_1, initial.norm_2, initial.x4x4_norm_1, initial.x4x4_norm_2,
                             run))
        return false;
    say(run, "\t2. compute the Geodesic distance, and dismatrix \n");
    ValueMatrix distances_1, distances_2;
    if (!geodesic_distance_matrix(initial.norm_1, K, distances_1, run) ||
        !geodesic_distance_matrix(initial.norm_2, K, distances_2, run)) {
        complain(run, "ERROR: q_compute_dismatrix_geodesic() return false! \n");
        fail(run, Failure::input, Stage::geodesic_distance);
        return false;
    }
    say(run, "\t3. rescaling the point clouds B to A according to the average pairwise geodesic distance \n");
    // Divides by the n(n-1) ordered pairs of different points, which is the mean pairwise distance
    // as long as the diagonal adds 0. It needs at least two points per set.
    const double mean_1 = sum_all(distances_1) / (static_cast<double>(n1) * static_cast<double>(n1 - 1));
    const double mean_2 = sum_all(distances_2) / (static_cast<double>(n2) * static_cast<double>(n2 - 1));
    // With means 3 and 1.5, f is 2 and set 2's distances double, so both sets end with mean 3.
    const double f = mean_1 / mean_2;
    say(run, "\t\t>>d_rescalefactor_B=%f\n", f);
    for (auto& row : distances_2)
        for (double& v : row) v *= f;
    say(run, "\t4. compute the context similarity use different methods \n");
    say(run, "\t\t>>sort dismatrix\n");
    ValueMatrix context_1, context_2;
    sorted_rows(distances_1, run.threads, context_1);
    sorted_rows(distances_2, run.threads, context_2);
    // Swapping with an empty temporary frees the distances now instead of at return, before the
    // similarity and votes are allocated.
    ValueMatrix().swap(distances_1);
    ValueMatrix().swap(distances_2);

    // The positions are fixed: 0, 1 and 2 must agree with the rows of kVoterLines and with the
    // tests on v below.
    const bool on[kVoterCount] = {voters.nn, voters.linear, voters.histogram};
    ValueMatrix votes;
    // The comparisons and votes cannot fail on square contexts.
    for (int v = 0; v < kVoterCount; v++) {
        if (!on[v]) continue;
        say(run, "%s\n", kVoterLines[v].compute_line);
        if (v == 2) {
            ValueMatrix sim;
            histogram_similarity(context_1, context_2, voters.n_bin, run.threads, sim);
            vote_similarity_matrix(sim, 1, votes, run);
        } else {
            vote_contexts_resampled(context_1, context_2, v == 1, votes, run);
        }
    }
    say(run, "\t5. vote and do initial match \n");
    for (int v = 0; v < kVoterCount; v++)
        if (on[v]) say(run, "%s\n", kVoterLines[v].vote_line);
    // With no voter on, nothing fills votes, and votes[i] below would read past its end.
    if (votes.empty()) {
        refuse_empty_votes(run);
        return false;
    }
    parallel_for(run.threads, n1, n2, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) initial.match[i] = unique_top(votes[i]);
    });
    say(run, "\tInitial match exit sucess!\n");
    return true;
}

} // namespace

double geodesic_seed_peak_bytes(size_t nA, size_t nB)
{
    // The squares count twice for distances and contexts alive together, the cross matrix twice
    // for similarity and votes. Two sets of 2000 points make six matrices, 24 million values.
    const double squares = value_matrix_bytes(nA, nA) + value_matrix_bytes(nB, nB);
    return 2 * squares + 2 * value_matrix_bytes(nA, nB);
}

bool geodesic_initial_match(const PointSet& set_1, const PointSet& set_2, const ContextVoters& voters, int K,
                            InitialMatch& initial, RunContext& run)
{
    int arr_voter[kFlagCount] = {0};
    arr_voter[0] = voters.nn ? 1 : 0;
    arr_voter[1] = voters.linear ? 1 : 0;
    arr_voter[2] = voters.histogram ? 1 : 0;
    if (!seed_inputs_usable(set_1, set_2, 1, K, arr_voter, voters.n_bin, run)) return false;
    const size_t n1 = set_1.size(), n2 = set_2.size();
    // The cap limits time, not memory: a set twice as large takes eight times the steps.
    if (n1 > kGeodesicMaxPoints || n2 > kGeodesicMaxPoints) {
        complain(run,
                 "ERROR: geodesic contexts take sets of at most %zu points (their shortest paths cost n^3 steps); "
                 "these have %zu and %zu: match a sample (--max-points %zu) or use the straight-line contexts. \n",
                 kGeodesicMaxPoints, n1, n2, kGeodesicMaxPoints);
        fail(run, Failure::input, Stage::geodesic_distance);
        return false;
    }
    if (!seed_memory_fits(n1, n2, geodesic_seed_peak_bytes(n1, n2), run)) return false;
    // An allocation can still fail after the estimate has passed; unwinding frees the matrices of
    // geodesic_steps before the report is made.
    try {
        return geodesic_steps(set_1, set_2, voters, K, initial, run);
    } catch (const std::bad_alloc&) {
        report_seed_out_of_memory(n1, n2, run);
        return false;
    }
}

} // namespace morph
