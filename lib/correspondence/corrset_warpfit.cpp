/*
 * Fits a transform that carries B onto A from a given matching, and separately re-pairs the sets
 * under such a transform. The shorter forms of corrset_warpfit end in the longest one, which
 * checks the input, strips ambiguous pairs from a working copy and hands the rest to RANSAC. The
 * re-match alternates two steps: votes on the distances under the best transform so far choose
 * pairs, and a fit to those pairs may replace that transform. Both hold the newmat lock from the
 * end of their checks until they return.
 */
#include "correspondence/corrset_warpfit.h"

#include "correspondence/corrset_checks.h"
#include "support/newmat_guard.h"

#include <cstdio>

namespace morph
{

namespace
{

// The voting re-match takes at most r + 5 pairs in pass r.
constexpr int kFirstPassPairs = 5;

const char kInvalidInput[] = "ERROR: Invalid input parameters! \n";
// Failures of the re-match are recorded under this stage too.
constexpr morph::Stage kStage = morph::Stage::affine_refinement;

} // namespace

bool corrset_warpfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, std::vector<double>& cost_a_to_b,
                     NEWMAT::Matrix& x4x4_affinematrix, std::vector<int>& match_a_to_b)
{
    // The random state is seeded from the clock, so two calls on the same input may find different
    // transforms; the forms that take a run draw from the state they are given.
    morph::RunContext run;
    morph::seed_from_clock(run);
    return corrset_warpfit(initial_match_a_to_b, points_a, points_b, arr_votematrix, n_iter_max, n_sampleponits,
                           n_affineweight, cost_a_to_b, x4x4_affinematrix, match_a_to_b, run);
}

bool corrset_warpfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, std::vector<double>& cost_a_to_b,
                     NEWMAT::Matrix& x4x4_affinematrix, std::vector<int>& match_a_to_b, morph::RunContext& run)
{
    return corrset_warpfit(initial_match_a_to_b, points_a, points_b, arr_votematrix, n_iter_max, n_sampleponits,
                           n_affineweight, morph::ModelChoice(), 1.0, cost_a_to_b, x4x4_affinematrix, match_a_to_b,
                           run);
}

bool corrset_warpfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, const morph::ModelChoice& model, double d_rigid_scale,
                     std::vector<double>& cost_a_to_b, NEWMAT::Matrix& x4x4_affinematrix,
                     std::vector<int>& match_a_to_b, morph::RunContext& run, morph::RansacHypotheses* hypotheses)
{
    // The order of the tests matters: row 0 of the votes is read only once the matrix is known to
    // have as many rows as the non-empty points_a.
    if (initial_match_a_to_b.empty() || points_a.empty() || points_b.empty() || n_sampleponits <= 3 ||
        n_iter_max <= 0 || n_affineweight <= 0 || arr_votematrix.size() != points_a.size() ||
        arr_votematrix[0].size() != points_b.size() || initial_match_a_to_b.size() != points_a.size() ||
        !morph::match_entries_valid(initial_match_a_to_b, points_b.size())) {
        morph::complain(run, "%s", kInvalidInput);
        morph::fail(run, morph::Failure::input, kStage);
        return false;
    }
    const morph::NewmatLock lock(morph::newmat_mutex());
    if (!morph::is_4x4(x4x4_affinematrix)) x4x4_affinematrix.ReSize(4, 4);
    cost_a_to_b.clear();
    // The output doubles as the working copy, so the clearing below leaves the caller's initial
    // matching as it was.
    match_a_to_b = initial_match_a_to_b;

    morph::say(run, "\t1. kill all multi-matched pairs before running RANSAC! \n");
    if (!drop_all_multi_matches(match_a_to_b, static_cast<int>(arr_votematrix[0].size()), run)) {
        morph::complain(run, "ERROR: q_killall_multimatch() return false! \n");
        morph::fail(run, morph::Failure::internal, kStage);
        return false;
    }

    morph::say(run, "\t2. find the best affine matrix based on initial matching result using RANSAC \n");
    // The hypotheses overload takes a reference, so a null pointer has to go to the other one.
    const bool b_found = hypotheses == nullptr
                             ? estimate_affine_ransac(points_a, points_b, match_a_to_b, n_iter_max, n_sampleponits,
                                                      model, d_rigid_scale, x4x4_affinematrix, run)
                             : estimate_affine_ransac(points_a, points_b, match_a_to_b, n_iter_max, n_sampleponits,
                                                      model, d_rigid_scale, x4x4_affinematrix, *hypotheses, run);
    if (!b_found) {
        morph::complain(run, "ERROR: q_compute_affinmatrix_from_initialmatch() return false! \n");
        morph::fail(run, morph::Failure::internal, kStage);
        return false;
    }

    // The pairs cleared for the search come back. After a failed step this line is not reached,
    // and match_a_to_b stays as that step left it.
    match_a_to_b = initial_match_a_to_b;
    return true;
}

bool rematch_by_inverse_projection_votes(const std::vector<MatchPoint>& points_a,
                                         const std::vector<MatchPoint>& points_b, int n_affineweight,
                                         ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b,
                                         std::vector<double>& cost_b_to_a, const NEWMAT::Matrix& x4x4_affinematrix)
{
    morph::RunContext run;
    return rematch_by_inverse_projection_votes(points_a, points_b, n_affineweight, arr_votematrix, match_a_to_b,
                                               cost_b_to_a, x4x4_affinematrix, run);
}

bool rematch_by_inverse_projection_votes(const std::vector<MatchPoint>& points_a,
                                         const std::vector<MatchPoint>& points_b, int n_affineweight,
                                         ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b,
                                         std::vector<double>& cost_b_to_a, const NEWMAT::Matrix& x4x4_affinematrix,
                                         morph::RunContext& run)
{
    const size_t size_a = points_a.size(), size_b = points_b.size();
    if (size_a <= 4 || size_b <= 4 || arr_votematrix.size() != size_a || match_a_to_b.size() != size_a ||
        !morph::is_4x4(x4x4_affinematrix)) {
        morph::complain(run, "%s", kInvalidInput);
        morph::fail(run, morph::Failure::input, kStage);
        return false;
    }
    // Every row is read up to its second entry and its top column is used
    // as an index of B, so every row must be |B| long, not only row 0.
    for (const std::vector<double>& row : arr_votematrix)
        if (row.size() != size_b) {
            morph::complain(run, "%s", kInvalidInput);
            morph::fail(run, morph::Failure::input, kStage);
            return false;
        }
    // Zero is accepted: the distances then add no votes, and each pass ranks the base votes alone.
    if (n_affineweight < 0) {
        morph::complain(run, "ERROR: n_affineweight should >= 0! \n");
        morph::fail(run, morph::Failure::input, kStage);
        return false;
    }

    if (!cost_b_to_a.empty())
        morph::warn(run, "WARNING: Input arr_B2Acost is not empty, original data will be cleared!\n");
    cost_b_to_a.assign(size_a, -1.0);

    const morph::NewmatLock lock(morph::newmat_mutex());
    NEWMAT::Matrix x4x4_best = x4x4_affinematrix;
    // Each pass starts again from these votes. Voting adds to arr_votematrix and sorting reorders
    // its rows, so without the copy a second pass would add votes to columns that no longer stand
    // for the same points of B.
    const ValueMatrix arr_votematrix_base = arr_votematrix;
    // The starting transform's own error is not entered here, so the first usable fit with an
    // error below 1e38 replaces it, even if it fits worse.
    double d_err_min = kRunningMinStart;

    ValueMatrix arr_invp_err;
    IndexMatrix arr_sortindex;
    NEWMAT::Matrix x4x4_cand(4, 4);
    for (size_t r = 0; r < size_a; r++) {
        double d_err_unused = 0;
        // The distances are measured again under the best transform; its error is already known
        // from the pass that fitted it, or not needed for the starting one, and is dropped.
        inverse_projection_errors(points_a, points_b, x4x4_best, arr_invp_err, d_err_unused, run);

        arr_votematrix = arr_votematrix_base;
        vote_similarity_matrix(arr_invp_err, n_affineweight, arr_votematrix, run);
        // From here column 0 is the top vote of a row, not point 0 of B; arr_sortindex gives the
        // point of B that each sorted place came from.
        sort_rows(arr_votematrix, arr_sortindex, true, false, run);

        std::vector<double> top_votes(size_a);
        for (size_t i = 0; i < size_a; i++) top_votes[i] = arr_votematrix[i][0];
        std::vector<int> row_rank;
        sort_with_index(top_votes, row_rank, run);
        match_a_to_b.assign(size_a, -1);

        // Largest top votes first; a row whose two best votes tie is skipped
        // (a NaN compares unequal and counts as unique).
        size_t n_chosen = 0;
        // The ranks rise, so the walk runs from the end. The test comes before the decrement, so
        // the body sees size_a - 1 down to 0 and the unsigned index is never used after wrapping.
        for (size_t t = size_a; t-- > 0;) {
            const size_t row = static_cast<size_t>(row_rank[t]);
            if (arr_votematrix[row][0] != arr_votematrix[row][1]) {
                match_a_to_b[row] = arr_sortindex[row][0];
                cost_b_to_a[row] = arr_votematrix[row][0];
                n_chosen++;
                // Stops once r + 5 rows are chosen: the fifth in pass 0, the eighth in pass 3.
                if (n_chosen > r + kFirstPassPairs - 1) break;
            }
        }

        // Too few pairs to fit, or a degenerate fit: the best transform stays.
        double d_err_cand = kRunningMinStart;
        if (n_chosen >= static_cast<size_t>(kMinAffinePairs)) {
            std::vector<MatchPoint> pts_source, pts_target;
            for (size_t i = 0; i < size_a; i++)
                if (match_a_to_b[i] != -1) {
                    // B is the source and A the target, so the fit maps the same way as the
                    // starting transform.
                    pts_source.push_back(points_b[static_cast<size_t>(match_a_to_b[i])]);
                    pts_target.push_back(points_a[i]);
                }
            if (fit_affine_3d(pts_source, pts_target, x4x4_cand, run) && !x4x4_cand.IsZero()) {
                d_err_cand = 0;
                // This overwrites the distances the pass voted on, which is harmless because the
                // next pass computes them anew before voting.
                inverse_projection_errors(points_a, points_b, x4x4_cand, arr_invp_err, d_err_cand, run);
                // An equal or NaN error keeps the earlier transform. The next pass then sees the
                // same votes and differs only in that it may take one more pair.
                if (d_err_cand < d_err_min) {
                    x4x4_best = x4x4_cand;
                    d_err_min = d_err_cand;
                }
            }
        }
        morph::say(run, "\t(%3d). %3d pairs obtained:\tcur_invp_err=%f,\tmin_invp_err=%f\n", static_cast<int>(r),
                   static_cast<int>(n_chosen), d_err_cand, d_err_min);

        // With no row chosen there was no fit, so a further pass would repeat the same votes and
        // again choose none. With all rows chosen there is no pair left to add: 8 points of A can
        // reach this in pass 3 at the earliest.
        if (n_chosen == 0 || n_chosen >= size_a) break;
    }
    // The best transform is not handed out; the pairs are those of the last pass, which need not
    // be the one with the lowest error.
    return true;
}

} // namespace morph
