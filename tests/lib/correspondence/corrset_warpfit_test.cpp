// The affine refinement of the pipeline and the re-matching by
// inverse-projection voting.
#include "correspondence/corrset_warpfit.h"

#include "tests/lib/correspondence/affine_cases.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

namespace
{

using namespace affine_cases;

// ------------------------------------------------------- corrset_warpfit

morph::ValueMatrix zero_votes(size_t rows, size_t cols)
{
    // Every row is its own vector, so a test can raise one entry without touching the other rows,
    // and zero everywhere means no pair is favoured until a test says so.
    return morph::ValueMatrix(rows, std::vector<double>(cols, 0.0));
}

// A pair whose B index is named twice is left out of the RANSAC sampling, but the result must
// still equal the input match: A[7] comes back with B[5], although that is not its true partner.
TEST(Warpfit, MultiMatchedPairsLeaveTheSearchButComeBack)
{
    morph::RunContext run = seeded_run(1);
    RansacCase c = exact_case(kRotScaleMove);
    // A[6] and A[7] both name B[5] (A[7]'s true partner is B[4]); the five
    // pairs left are exact, and every sample holds all of them.
    c.match = {3, 0, 7, 1, 6, -1, 5, 5};
    // The matrix needs a row for each point of A and a column for each point of B; other shapes
    // are refused, as the cases further down show.
    morph::ValueMatrix votes = zero_votes(c.points_a.size(), c.points_b.size());
    // Filled on entry, so the check for an empty vector proves that the call clears it.
    std::vector<double> cost = {1, 2};
    std::vector<int> out;
    // Goes in as an unset 2x2 matrix, so nothing of the expected transform can come from the
    // caller.
    NEWMAT::Matrix fit(2, 2);
    Captured r = capture(
        [&] { return morph::corrset_warpfit(c.match, c.points_a, c.points_b, votes, 30, 5, 10, cost, fit, out, run); });
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(out, c.match);
    EXPECT_TRUE(cost.empty());
    expect_matrix_is(fit, kRotScaleMove, 1e-8);
    // rfind with position 0 can only match at the very start, so this is a prefix test and the
    // later output stays open. Both rows that name B[5] count as killed, hence 2 pairs and not 1.
    EXPECT_EQ(r.out.rfind("\t1. kill all multi-matched pairs before running RANSAC! \n\t>>2 pairs got killed!\n"
                          "\t2. find the best affine matrix based on initial matching result using RANSAC \n",
                          0),
              0u)
        << r.out;
}

// Rows 0 to 3 are the only pairs left once rows 6 and 7 are killed for sharing B[5]. Four pairs
// cannot fill a sample of 5, so the search fails before it has a transform.
TEST(Warpfit, TooFewSurvivingPairs)
{
    RansacCase c = exact_case(kIdentity);
    c.match = {3, 0, 7, 1, -1, -1, 5, 5};
    morph::ValueMatrix votes = zero_votes(c.points_a.size(), c.points_b.size());
    std::vector<double> cost;
    std::vector<int> out;
    NEWMAT::Matrix fit(4, 4);
    Captured r = capture(
        [&] { return morph::corrset_warpfit(c.match, c.points_a, c.points_b, votes, 30, 5, 10, cost, fit, out); });
    EXPECT_FALSE(r.ok);
    // The cause comes first, then the line its caller adds.
    EXPECT_EQ(r.err, "ERROR: No enough valid initial matched pairs! \n"
                     "ERROR: q_compute_affinmatrix_from_initialmatch() return false! \n");
    // On this failure the output is written all the same, and it shows the match after the kill:
    // rows 6 and 7 hold -1 and do not come back as they do after a success.
    EXPECT_EQ(out, (std::vector<int>{3, 0, 7, 1, -1, -1, -1, -1}));
}

TEST(Warpfit, RefusesInvalidInputWithOutputsUntouched)
{
    const RansacCase c = exact_case(kIdentity);
    const size_t n_a = c.points_a.size(), n_b = c.points_b.size();
    // Each case spoils one argument of a call that is otherwise in order, so a refusal can be
    // traced to that argument. Three pairs, for instance, give nine equations for the twelve
    // unknowns of a 3-D affine map.
    const struct {
        const char* name;
        std::vector<int> match;
        morph::ValueMatrix votes;
        int iters, sample, weight;
    } cases[] = {
        {"seventh argument 0", c.match, zero_votes(n_a, n_b), 30, 5, 0},
        {"sample size 3", c.match, zero_votes(n_a, n_b), 30, 3, 10},
        {"no iterations", c.match, zero_votes(n_a, n_b), 0, 5, 10},
        {"vote matrix with a row too few", c.match, zero_votes(n_a - 1, n_b), 30, 5, 10},
        {"vote matrix rows too short", c.match, zero_votes(n_a, n_b - 1), 30, 5, 10},
        {"empty vote matrix", c.match, {}, 30, 5, 10},
        {"empty initial match", {}, zero_votes(n_a, n_b), 30, 5, 10},
        {"initial match of another length", {0, 1}, zero_votes(n_a, n_b), 30, 5, 10},
        {"partner outside B", {0, 1, 2, 3, 4, 5, 6, 99}, zero_votes(n_a, n_b), 30, 5, 10},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        morph::ValueMatrix votes = k.votes;
        // The values 4, 9 and 7 are markers: clearing, resizing or overwriting an output before
        // the checks are done would show up below.
        std::vector<double> cost = {4};
        std::vector<int> out = {9};
        NEWMAT::Matrix fit = filled(7);
        Captured r = capture([&] {
            return morph::corrset_warpfit(k.match, c.points_a, c.points_b, votes, k.iters, k.sample, k.weight, cost,
                                          fit, out);
        });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, kInvalid);
        EXPECT_EQ(out, std::vector<int>{9});
        EXPECT_EQ(cost, std::vector<double>{4});
        EXPECT_TRUE(all_equal(fit, 7));
    }
}

// -------------------------------------------- re-matching by invp voting

TEST(InvpVoting, RefusesInvalidInput)
{
    const std::vector<morph::MatchPoint> points_a(kSpread.begin(), kSpread.begin() + 6);
    const std::vector<morph::MatchPoint> four(kSpread.begin(), kSpread.begin() + 4);
    const NEWMAT::Matrix zeros = filled(0);
    // The cases with four points size the votes and the match to the short set, so only the number
    // of points is wrong. Six points in each set are enough, as the next test runs with six in A.
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> a, b;
        int weight;
        morph::ValueMatrix votes;
        size_t match_size;
        int t_rows;
        const char* err;
    } cases[] = {
        {"first set of 4", four, points_a, 1, zero_votes(4, 6), 4, 4, kInvalid},
        {"second set of 4", points_a, four, 1, zero_votes(6, 4), 6, 4, kInvalid},
        {"vote rows", points_a, points_a, 1, zero_votes(5, 6), 6, 4, kInvalid},
        {"vote row length", points_a, points_a, 1, zero_votes(6, 5), 6, 4, kInvalid},
        {"match size", points_a, points_a, 1, zero_votes(6, 6), 5, 4, kInvalid},
        {"transform 3x3", points_a, points_a, 1, zero_votes(6, 6), 6, 3, kInvalid},
        {"negative weight", points_a, points_a, -1, zero_votes(6, 6), 6, 4, "ERROR: n_affineweight should >= 0! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vote rows can come back sorted, so the call works on a copy and the table of cases stays
        // const.
        morph::ValueMatrix votes = c.votes;
        std::vector<int> match(c.match_size, 0);
        std::vector<double> cost;
        NEWMAT::Matrix fit(c.t_rows, c.t_rows);
        // NEWMAT does not set the elements of a new matrix; assigning a scalar fills them all.
        fit = 0.0;
        Captured r = capture(
            [&] { return morph::rematch_by_inverse_projection_votes(c.a, c.b, c.weight, votes, match, cost, fit); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

NEWMAT::Matrix identity4()
{
    // NEWMAT counts rows and columns from 1, so the diagonal runs from (1, 1) to (4, 4). The fill
    // with zero has to come before the diagonal is set.
    NEWMAT::Matrix identity(4, 4);
    identity = 0.0;
    identity(1, 1) = identity(2, 2) = identity(3, 3) = identity(4, 4) = 1;
    return identity;
}

TEST(InvpVoting, TiedTopVotesAreNeverChosen)
{
    // Weight 0 and zero base votes: every row ties, pass 0 chooses nothing
    // and the loop ends there.
    const std::vector<morph::MatchPoint> points_a(kSpread.begin(), kSpread.begin() + 6);
    morph::ValueMatrix votes = zero_votes(6, 8);
    // Starts with a plausible partner in every row, so the -1 entries expected below must have
    // been written by the call.
    std::vector<int> match(6, 3);
    std::vector<double> cost = {5};
    const NEWMAT::Matrix identity = identity4();
    Captured r = capture(
        [&] { return morph::rematch_by_inverse_projection_votes(points_a, kSpread, 0, votes, match, cost, identity); });
    EXPECT_TRUE(r.ok);
    // A cost vector that is not empty only draws a warning: the run still succeeds, and the one
    // old entry gives way to six, with -1 for rows without a partner.
    EXPECT_EQ(r.err, "WARNING: Input arr_B2Acost is not empty, original data will be cleared!\n");
    EXPECT_EQ(r.out.rfind("\t(  0).   0 pairs obtained:\tcur_invp_err=", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(match, std::vector<int>(6, -1));
    EXPECT_EQ(cost, std::vector<double>(6, -1.0));
}

TEST(InvpVoting, WeightZeroChoosesFromTheBaseRankingEveryPass)
{
    // B = map(A) with B[i] the partner of A[i]; base votes favour the true
    // partner, more strongly for lower rows.
    const size_t n = kSpread.size();
    const std::vector<morph::MatchPoint> points_a = kSpread;
    const std::vector<morph::MatchPoint> points_b = apply(kShear, points_a);
    morph::ValueMatrix votes = zero_votes(n, n);
    // Row 0 gives its partner 100 votes and row 7 gives 93, against zero for all others, so each
    // row has a single top vote and no tie blocks it.
    for (size_t i = 0; i < n; i++) votes[i][i] = 100.0 - static_cast<double>(i);
    std::vector<int> match(n, 0);
    std::vector<double> cost;
    // The identity is not the map that made B, yet with weight 0 the matches still come out right,
    // since the base votes alone decide.
    const NEWMAT::Matrix identity = identity4();
    Captured r = capture([&] {
        return morph::rematch_by_inverse_projection_votes(points_a, points_b, 0, votes, match, cost, identity);
    });
    ASSERT_TRUE(r.ok);
    // Passes choose 5, 6, 7, 8 pairs; the last reaches |A| and ends the loop.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    EXPECT_NE(r.out.find("\t(  0).   5 pairs obtained:"), std::string::npos);
    EXPECT_NE(r.out.find("\t(  3).   8 pairs obtained:"), std::string::npos);
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(match[i], static_cast<int>(i));
        // What is stored here is the vote of the chosen pair, so with these inputs a larger value
        // means a stronger match.
        EXPECT_EQ(cost[i], 100.0 - static_cast<double>(i));
        // Row 3, for example, had its 97 in column 3 and returns it in column 0. After the call a
        // column no longer stands for the B point of that index, so a caller who still needs the
        // base votes must keep a copy.
        EXPECT_EQ(votes[i][0], 100.0 - static_cast<double>(i)) << "rows come back sorted";
    }
    EXPECT_TRUE(all_equal(identity - identity4(), 0)) << "the starting transform is not changed";
}

} // namespace
