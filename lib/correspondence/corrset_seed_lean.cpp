// The streamed initial matching, and the checks and lines it shares with corrset_seed.
#include "correspondence/corrset_seed_lean.h"

#include "correspondence/corrset_normalize.h"
#include "correspondence/corrset_streamed_vote.h"

#include "support/memory_budget.h"

#include <new>

namespace morph
{

namespace
{

// Runs the initial matching of two point sets under a memory bound and turns each way it can stop
// into a recorded failure. corrset_seed_streamed checks the arguments, compares the estimated need
// with the memory budget, and then hands over to lean_seed_steps, which normalizes both sets and
// lets the switched-on voters fill match_a_to_b. The RunContext goes through every step and
// carries the output lines, the thread count, the cancel request and the failure. A false return
// means the failure is already recorded there, so callers just pass it on.
constexpr double kBytesPerMB = 1024.0 * 1024.0;
// Fewer points than this leave too few ranks to vote with.
constexpr size_t kMinPoints = 5;

// The steps after the checks: the lines of corrset_seed, the match of the
// streamed voting.
bool lean_seed_steps(const PointSet& points_a, const PointSet& points_b, const ContextVoters& voters,
                     PointSet& points_a_norm, PointSet& points_b_norm, NEWMAT::Matrix& x4x4_a_norm,
                     NEWMAT::Matrix& x4x4_b_norm, std::vector<int>& match_a_to_b, RunContext& run)
{
    // Sized and filled with -1 before anything can fail, so a failed normalization still leaves
    // one "no partner" entry per point of A.
    match_a_to_b.assign(points_a.size(), -1);
    if (!normalize_seed_sets(points_a, points_b, points_a_norm, points_b_norm, x4x4_a_norm, x4x4_b_norm, run))
        return false;
    say(run, "\t2. compute the Euclidian distance, and dismatrix \n");
    say(run, "\t4. compute the context similarity use different methods \n");
    say(run, "\t\t>>sort dismatrix\n");
    // Same order as kVoterLines, since one index v picks both the flag and its lines.
    const bool on[kVoterCount] = {voters.nn, voters.linear, voters.histogram};
    for (int v = 0; v < kVoterCount; v++)
        if (on[v]) say(run, "%s\n", kVoterLines[v].compute_line);
    // seed_inputs_usable accepts any of the 100 flags, but just the first three become voters.
    // With flag 5 alone set, the checks pass and the run is refused here, after the step 5 line.
    if (!(voters.nn || voters.linear || voters.histogram)) {
        say(run, "\t5. vote and do initial match \n");
        refuse_empty_votes(run);
        return false;
    }
    streamed_initial_match(points_a_norm, points_b_norm, voters, run.threads, match_a_to_b, run.cancel);
    // The matching call's result is not tested, so a cancel shows up here. Testing before the step
    // 5 lines keeps a cancelled run from reporting success.
    if (cancel_requested(run)) {
        fail(run, Failure::cancelled, Stage::initial_matching);
        return false;
    }
    say(run, "\t5. vote and do initial match \n");
    for (int v = 0; v < kVoterCount; v++)
        if (on[v]) say(run, "%s\n", kVoterLines[v].vote_line);
    say(run, "\tInitial match exit sucess!\n");
    return true;
}

} // namespace

const VoterLines kVoterLines[kVoterCount] = {
    {"\t\t>>compute the similarity based on NN interpolated distant context curve",
     "\t\t>>vote based on the arr_simmatrix_nn"},
    {"\t\t>>compute the similarity based on Linear interpolated distant context curve",
     "\t\t>>vote based on the arr_simmatrix_linear"},
    {"\t\t>>compute the similarity based on Histogram curve of distant context",
     "\t\t>>vote based on the arr_simmatrix_histogram"},
};

bool seed_inputs_usable(const PointSet& points_a, const PointSet& points_b, int n_method, int neighbour_count,
                        const int arr_voter[kFlagCount], int n_bin, RunContext& run)
{
    const size_t n_a = points_a.size(), n_b = points_b.size();
    // Sets of 4 points are refused and sets of 5 pass.
    if (n_b < kMinPoints || n_a < kMinPoints) {
        complain(run, "ERROR: Input array/arrays should have more than 4 points! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    if (n_method != 0 && n_method != 1) {
        complain(run, "ERROR: n_method shoud be 0:(Euclidian based) or 1:(Geodesic based)! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    // The test for less than 2 comes first, so a negative count never reaches the casts, where it
    // would wrap to a huge value. With sets of 12 and 9 points, a count of 10 is refused because
    // it exceeds 9.
    if (n_method == 1 && (neighbour_count < 2 || static_cast<size_t>(neighbour_count) > n_a ||
                          static_cast<size_t>(neighbour_count) > n_b)) {
        complain(run, "ERROR: K is invalid! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    bool any_voter = false;
    // A null flag array counts as no voter and is refused below, which is why arr_voter[2] can be
    // read afterwards without another null test.
    if (arr_voter != nullptr)
        for (int i = 0; i < kFlagCount; i++)
            if (arr_voter[i] != 0) any_voter = true;
    if (!any_voter) {
        complain(run, "ERROR: At least 1 voter needed! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    if (arr_voter[2] != 0 && n_bin <= 1) {
        complain(run, "ERROR: n_bin should > 1! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    return true;
}

bool seed_memory_fits(size_t n_a, size_t n_b, double need, RunContext& run)
{
    const MemoryBudget budget = memory_budget_of(run, MemoryScope::in_use);
    // A need exactly equal to the budget still passes.
    if (need <= budget.bytes) return true;
    complain(run,
             "ERROR: corrset_seed: point sets of %ld and %ld points need about %.0f MB of memory, more than %s! \n",
             static_cast<long>(n_a), static_cast<long>(n_b), need / kBytesPerMB, budget_origin(budget).c_str());
    fail(run, Failure::memory, Stage::initial_matching);
    return false;
}

void report_seed_out_of_memory(size_t n_a, size_t n_b, RunContext& run)
{
    complain(run, "ERROR: corrset_seed: out of memory for point sets of %ld and %ld points! \n", static_cast<long>(n_a),
             static_cast<long>(n_b));
    fail(run, Failure::memory, Stage::initial_matching);
}

bool normalize_seed_sets(const PointSet& points_a, const PointSet& points_b, PointSet& points_a_norm,
                         PointSet& points_b_norm, NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm,
                         RunContext& run)
{
    points_a_norm.clear();
    points_b_norm.clear();
    say(run, "\t1. normalize two input point clouds \n");
    // The || stops at the first failure: when A fails, B is not attempted and points_b_norm stays
    // empty from the clear above.
    if (!normalize_point_set(points_a, points_a_norm, x4x4_a_norm, run) ||
        !normalize_point_set(points_b, points_b_norm, x4x4_b_norm, run)) {
        complain(run, "ERROR: q_normalize_points() return false! \n");
        fail(run, Failure::input, Stage::normalize_points);
        return false;
    }
    return true;
}

void refuse_empty_votes(RunContext& run)
{
    complain(run, "ERROR: Input array is null! \n");
    complain(run, "ERROR: q_sort2d() return false! \n");
    fail(run, Failure::input, Stage::initial_matching);
}

bool corrset_seed_streamed(const PointSet& points_a, const PointSet& points_b, const int arr_voter[kFlagCount],
                           int n_bin, PointSet& points_a_norm, PointSet& points_b_norm, NEWMAT::Matrix& x4x4_a_norm,
                           NEWMAT::Matrix& x4x4_b_norm, std::vector<int>& match_a_to_b, morph::RunContext& run)
{
    // Method 0 skips the neighbour count check, so the 0 passed for the count is never judged.
    if (!morph::seed_inputs_usable(points_a, points_b, 0, 0, arr_voter, n_bin, run)) return false;
    const size_t n_a = points_a.size(), n_b = points_b.size();
    // Estimated with the same run.threads that the matching later uses, and tested before any
    // normalizing starts.
    if (!morph::seed_memory_fits(n_a, n_b, corrset_seed_lean_peak_bytes(n_a, n_b, run.threads), run)) return false;
    morph::ContextVoters voters;
    voters.nn = arr_voter[0] != 0;
    voters.linear = arr_voter[1] != 0;
    voters.histogram = arr_voter[2] != 0;
    voters.n_bin = n_bin;
    // The budget test rests on an estimate, so an allocation can still fail. It is then reported
    // as a memory failure, and the outputs may be partly filled.
    try {
        return morph::lean_seed_steps(points_a, points_b, voters, points_a_norm, points_b_norm, x4x4_a_norm,
                                      x4x4_b_norm, match_a_to_b, run);
    } catch (const std::bad_alloc&) {
        morph::report_seed_out_of_memory(n_a, n_b, run);
        return false;
    }
}

double corrset_seed_lean_peak_bytes(size_t n_a, size_t n_b, int threads)
{
    return morph::streamed_match_peak_bytes(n_a, n_b, threads);
}

} // namespace morph
