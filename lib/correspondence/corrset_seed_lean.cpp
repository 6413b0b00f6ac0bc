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

constexpr double kBytesPerMB = 1024.0 * 1024.0;
// Fewer points than this leave too few ranks to vote with.
constexpr size_t kMinPoints = 5;

// The steps after the checks: the lines of corrset_seed, the match of the
// streamed voting.
bool lean_seed_steps(const PointSet& vec_A, const PointSet& vec_B, const ContextVoters& voters, PointSet& vec_A_norm,
                     PointSet& vec_B_norm, NEWMAT::Matrix& x4x4_A_norm, NEWMAT::Matrix& x4x4_B_norm,
                     std::vector<int>& arr1d_A2Bindex, RunContext& run)
{
    arr1d_A2Bindex.assign(vec_A.size(), -1);
    if (!normalize_seed_sets(vec_A, vec_B, vec_A_norm, vec_B_norm, x4x4_A_norm, x4x4_B_norm, run)) return false;
    say(run, "\t2. compute the Euclidian distance, and dismatrix \n");
    say(run, "\t4. compute the context similarity use different methods \n");
    say(run, "\t\t>>sort dismatrix\n");
    const bool on[kVoterCount] = {voters.nn, voters.linear, voters.histogram};
    for (int v = 0; v < kVoterCount; v++)
        if (on[v]) say(run, "%s\n", kVoterLines[v].compute_line);
    if (!(voters.nn || voters.linear || voters.histogram)) {
        say(run, "\t5. vote and do initial match \n");
        refuse_empty_votes(run);
        return false;
    }
    streamed_initial_match(vec_A_norm, vec_B_norm, voters, run.threads, arr1d_A2Bindex, run.cancel);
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

bool seed_inputs_usable(const PointSet& vec_A, const PointSet& vec_B, int n_method, int K,
                        const int arr_voter[kFlagCount], int n_bin, RunContext& run)
{
    const size_t nA = vec_A.size(), nB = vec_B.size();
    if (nB < kMinPoints || nA < kMinPoints) {
        complain(run, "ERROR: Input array/arrays should have more than 4 points! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    if (n_method != 0 && n_method != 1) {
        complain(run, "ERROR: n_method shoud be 0:(Euclidian based) or 1:(Geodesic based)! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    if (n_method == 1 && (K < 2 || static_cast<size_t>(K) > nA || static_cast<size_t>(K) > nB)) {
        complain(run, "ERROR: K is invalid! \n");
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    bool any_voter = false;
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

bool seed_memory_fits(size_t nA, size_t nB, double need, RunContext& run)
{
    const MemoryBudget budget = memory_budget_of(run, MemoryScope::in_use);
    if (need <= budget.bytes) return true;
    complain(run,
             "ERROR: corrset_seed: point sets of %ld and %ld points need about %.0f MB of memory, more than %s! \n",
             static_cast<long>(nA), static_cast<long>(nB), need / kBytesPerMB, budget_origin(budget).c_str());
    fail(run, Failure::memory, Stage::initial_matching);
    return false;
}

void report_seed_out_of_memory(size_t nA, size_t nB, RunContext& run)
{
    complain(run, "ERROR: corrset_seed: out of memory for point sets of %ld and %ld points! \n", static_cast<long>(nA),
             static_cast<long>(nB));
    fail(run, Failure::memory, Stage::initial_matching);
}

bool normalize_seed_sets(const PointSet& vec_A, const PointSet& vec_B, PointSet& vec_A_norm, PointSet& vec_B_norm,
                         NEWMAT::Matrix& x4x4_A_norm, NEWMAT::Matrix& x4x4_B_norm, RunContext& run)
{
    vec_A_norm.clear();
    vec_B_norm.clear();
    say(run, "\t1. normalize two input point clouds \n");
    if (!normalize_point_set(vec_A, vec_A_norm, x4x4_A_norm, run) ||
        !normalize_point_set(vec_B, vec_B_norm, x4x4_B_norm, run)) {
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

bool corrset_seed_streamed(const PointSet& vec_A, const PointSet& vec_B, const int arr_voter[kFlagCount], int n_bin,
                           PointSet& vec_A_norm, PointSet& vec_B_norm, NEWMAT::Matrix& x4x4_A_norm,
                           NEWMAT::Matrix& x4x4_B_norm, std::vector<int>& arr1d_A2Bindex, morph::RunContext& run)
{
    if (!morph::seed_inputs_usable(vec_A, vec_B, 0, 0, arr_voter, n_bin, run)) return false;
    const size_t nA = vec_A.size(), nB = vec_B.size();
    if (!morph::seed_memory_fits(nA, nB, corrset_seed_lean_peak_bytes(nA, nB, run.threads), run)) return false;
    morph::ContextVoters voters;
    voters.nn = arr_voter[0] != 0;
    voters.linear = arr_voter[1] != 0;
    voters.histogram = arr_voter[2] != 0;
    voters.n_bin = n_bin;
    try {
        return morph::lean_seed_steps(vec_A, vec_B, voters, vec_A_norm, vec_B_norm, x4x4_A_norm, x4x4_B_norm,
                                      arr1d_A2Bindex, run);
    } catch (const std::bad_alloc&) {
        morph::report_seed_out_of_memory(nA, nB, run);
        return false;
    }
}

double corrset_seed_lean_peak_bytes(size_t nA, size_t nB, int threads)
{
    return morph::streamed_match_peak_bytes(nA, nB, threads);
}

} // namespace morph
