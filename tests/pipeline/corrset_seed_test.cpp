// The initial matching.
#include "tests/oracles/pipeline/corrset_seed.h"

#include "tests/lib/correspondence/seed_cases.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

namespace
{

using testkit::capture;
using testkit::Captured;

using seed_cases::euclidean;
using seed_cases::scattered;

// -------------------------------------------------------------- corrset_seed

struct SeedRun {
    // The outputs start with a lone 7, which has the wrong size for real results, so that
    // untouched() can tell whether a refusal wrote to them.
    std::vector<morph::MatchPoint> A_norm{{7, 7, 7}}, B_norm{{7, 7, 7}};
    NEWMAT::Matrix x4x4_a_norm, x4x4_b_norm;
    morph::ValueMatrix disA{{7}}, disB{{7}}, votes{{7}};
    std::vector<int> match{7};
    Captured result;

    // Runs corrset_seed once with its output captured. flags holds only the leading voter flags
    // and the rest stay 0, so it must not be longer than morph::kFlagCount.
    SeedRun(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
            int n_method, int neighbour_count, const std::vector<int>& flags, int n_bin)
    {
        int voters[morph::kFlagCount] = {0};
        for (size_t i = 0; i < flags.size(); i++) voters[i] = flags[i];
        result = capture([&] {
            return corrset_seed(points_a, points_b, n_method, neighbour_count, voters, n_bin, A_norm, B_norm,
                                x4x4_a_norm, x4x4_b_norm, disA, disB, votes, match);
        });
    }
    // The two normalized sets are judged by their size alone, and the two 4x4 matrices are not
    // looked at.
    bool untouched() const
    {
        return A_norm.size() == 1 && B_norm.size() == 1 && disA == morph::ValueMatrix{{7}} &&
               disB == morph::ValueMatrix{{7}} && votes == morph::ValueMatrix{{7}} && match == std::vector<int>{7};
    }
};

const std::vector<int> kAllVoters{1, 1, 1};

TEST(CorrsetSeed, Refusals)
{
    const auto five = scattered(5, 1), four = scattered(4, 2), six = scattered(6, 3), seven = scattered(7, 4);
    // Flag 50 is beyond the three flags that name a voter, yet it still counts as a set flag.
    std::vector<int> only50(51, 0);
    only50[50] = 1;
    struct Case {
        const char* name;
        std::vector<morph::MatchPoint> points_a, points_b;
        int n_method, neighbour_count;
        std::vector<int> flags;
        int n_bin;
        const char* err;
    };
    const char* points = "ERROR: Input array/arrays should have more than 4 points! \n";
    const char* method = "ERROR: n_method shoud be 0:(Euclidian based) or 1:(Geodesic based)! \n";
    const char* k_invalid = "ERROR: K is invalid! \n";
    // The accepted K runs from 2 to the size of the smaller set, and it matters only with n_method
    // 1. With 6 and 7 points, a K of 7 is refused whichever set is the smaller one.
    const Case cases[] = {
        {"A of 4", four, six, 0, 0, kAllVoters, 10, points},
        {"B of 4", six, four, 0, 0, kAllVoters, 10, points},
        {"n_method 2", six, six, 2, 3, kAllVoters, 10, method},
        {"n_method -1", six, six, -1, 3, kAllVoters, 10, method},
        {"geodesic K 1", six, seven, 1, 1, kAllVoters, 10, k_invalid},
        {"geodesic K = |A| + 1", six, seven, 1, 7, kAllVoters, 10, k_invalid},
        {"geodesic K > |B|", seven, six, 1, 7, kAllVoters, 10, k_invalid},
        {"no voter", six, six, 0, 0, {0, 0, 0}, 10, "ERROR: At least 1 voter needed! \n"},
        {"one bin with the histogram voter", six, six, 0, 0, {0, 0, 1}, 1, "ERROR: n_bin should > 1! \n"},
        // Checks run in order: the size test comes before the method test.
        {"both bad sizes and method", four, four, 5, 0, kAllVoters, 10, points},
    };
    for (const Case& c : cases) {
        SeedRun run(c.points_a, c.points_b, c.n_method, c.neighbour_count, c.flags, c.n_bin);
        EXPECT_FALSE(run.result.ok) << c.name;
        EXPECT_EQ(run.result.err, c.err) << c.name;
        // An empty standard output shows that each refusal comes before the first progress line,
        // so no work has been started by then.
        EXPECT_EQ(run.result.out, "") << c.name;
        EXPECT_TRUE(run.untouched()) << c.name;
    }

    // Only flag 50 on: passes the voter test, but nothing votes.
    SeedRun run(six, six, 0, 0, only50, 10);
    // This refusal comes late, once the voting has been reached, so unlike the table above it
    // leaves traces: the votes are emptied and match holds -1 for each of the six points.
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.err, "ERROR: Input array is null! \nERROR: q_sort2d() return false! \n");
    EXPECT_TRUE(run.votes.empty());
    EXPECT_EQ(run.match, std::vector<int>(6, -1));
}

TEST(CorrsetSeed, Acceptances)
{
    const auto five = scattered(5, 1), six = scattered(6, 3), seven = scattered(7, 4);
    struct Case {
        const char* name;
        std::vector<morph::MatchPoint> points_a, points_b;
        int n_method, neighbour_count;
        std::vector<int> flags;
        int n_bin;
    };
    // These cases sit on the allowed side of the limits: 5 points is the smallest set, K may be 2
    // or the full size of the smaller set, and one bin passes as long as the histogram voter is
    // off.
    const Case cases[] = {
        {"five points each", five, five, 0, 0, kAllVoters, 10},
        {"Euclidean ignores K", six, seven, 0, 0, kAllVoters, 10},
        {"geodesic K = |A| <= |B|", six, seven, 1, 6, kAllVoters, 10},
        {"geodesic K = 2", seven, six, 1, 2, kAllVoters, 10},
        {"one bin without the histogram voter", six, seven, 0, 0, {1, 1, 0}, 1},
        {"histogram voter alone", six, seven, 0, 0, {0, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        SeedRun run(c.points_a, c.points_b, c.n_method, c.neighbour_count, c.flags, c.n_bin);
        EXPECT_TRUE(run.result.ok) << c.name;
        EXPECT_EQ(run.result.err, "") << c.name;
        EXPECT_EQ(run.match.size(), c.points_a.size()) << c.name;
        EXPECT_EQ(run.votes.size(), c.points_a.size()) << c.name;
        // Rows stand for points of A and columns for points of B, also when A is the larger set;
        // corrset_seed itself does no swap.
        EXPECT_EQ(run.votes[0].size(), c.points_b.size()) << c.name;
    }
}

TEST(CorrsetSeed, ProgressLinesAndOutputs)
{
    const auto points_a = scattered(8, 21), points_b = scattered(9, 22);
    SeedRun run(points_a, points_b, 0, 0, kAllVoters, 10);
    ASSERT_TRUE(run.result.ok);
    EXPECT_EQ(run.result.out, "\t1. normalize two input point clouds \n"
                              "\t2. compute the Euclidian distance, and dismatrix \n"
                              "\t4. compute the context similarity use different methods \n"
                              "\t\t>>sort dismatrix\n"
                              "\t\t>>compute the similarity based on NN interpolated distant context curve\n"
                              "\t\t>>compute the similarity based on Linear interpolated distant context curve\n"
                              "\t\t>>compute the similarity based on Histogram curve of distant context\n"
                              "\t5. vote and do initial match \n"
                              "\t\t>>vote based on the arr_simmatrix_nn\n"
                              "\t\t>>vote based on the arr_simmatrix_linear\n"
                              "\t\t>>vote based on the arr_simmatrix_histogram\n"
                              "\tInitial match exit sucess!\n");

    // The same normalization run separately gives the reference, and its results are compared
    // exactly.
    std::vector<morph::MatchPoint> A_norm, B_norm;
    NEWMAT::Matrix x4x4_a_norm, x4x4_b_norm;
    ASSERT_TRUE(morph::normalize_point_set(points_a, A_norm, x4x4_a_norm));
    ASSERT_TRUE(morph::normalize_point_set(points_b, B_norm, x4x4_b_norm));
    ASSERT_EQ(run.A_norm.size(), points_a.size());
    for (size_t i = 0; i < points_a.size(); i++) EXPECT_EQ(run.A_norm[i].x, A_norm[i].x);
    // NEWMAT indexes from 1, so (1, 4) is the x entry of the translation column.
    EXPECT_EQ(run.x4x4_b_norm(1, 4), x4x4_b_norm(1, 4));
    // The distance matrices come back unsorted.
    EXPECT_EQ(run.disA, euclidean(A_norm));
    EXPECT_EQ(run.disB, euclidean(B_norm));
    // Three voters: each hands out 2 x 15 votes per row of A and per column of B.
    double total = 0;
    for (const auto& row : run.votes)
        for (double v : row) total += v;
    // The sum is 3 x 15 x (8 + 9) = 765, the three voters each adding 15 per row and 15 per
    // column.
    EXPECT_EQ(total, 3.0 * 15 * (8 + 9));
}

TEST(CorrsetSeed, GeodesicRescaleOfScaledCopy)
{
    const auto points_a = scattered(10, 31);
    // B is A doubled and shifted. Normalization takes out both, so the average geodesic distances
    // agree and the factor prints as 1.000000.
    std::vector<morph::MatchPoint> points_b = points_a;
    for (morph::MatchPoint& p : points_b) {
        p.x = 2 * p.x + 5;
        p.y = 2 * p.y;
        p.z = 2 * p.z - 1;
    }
    // Only the first voter is on, with K = 4 neighbours.
    SeedRun run(points_a, points_b, 1, 4, {1, 0, 0}, 10);
    ASSERT_TRUE(run.result.ok);
    EXPECT_NE(run.result.out.find("\t2. compute the Geodesic distance, and dismatrix \n"
                                  "\t3. rescaling the point clouds B to A according to the average pairwise geodesic "
                                  "distance \n"
                                  "\t\t>>d_rescalefactor_B=1.000000\n"
                                  "\t4. compute"),
              std::string::npos)
        << run.result.out;
    // Same shape after normalization: every point finds its copy.
    std::vector<int> identity(10);
    for (int i = 0; i < 10; i++) identity[static_cast<size_t>(i)] = i;
    EXPECT_EQ(run.match, identity);
}

TEST(CorrsetSeed, OnlyAUniqueTopVoteMatches)
{
    // Identical sets: point i is best for itself in every voter.
    const auto points_a = scattered(12, 41);
    SeedRun same_set(points_a, points_a, 0, 0, kAllVoters, 10);
    ASSERT_TRUE(same_set.result.ok);
    for (size_t i = 0; i < points_a.size(); i++) EXPECT_EQ(same_set.match[i], static_cast<int>(i));

    // Cube corners: every context is the same, every score 0. Equal scores rank
    // in index order, so column 0 wins every row: an unresolved multi-match.
    std::vector<morph::MatchPoint> cube;
    // The three lowest bits of i give the corner: i = 5 is 101 in binary and becomes (1, 0, 1).
    for (int i = 0; i < 8; i++) cube.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    SeedRun ties(cube, cube, 0, 0, kAllVoters, 10);
    ASSERT_TRUE(ties.result.ok);
    // Several points of A may thus hold the same partner; corrset_seed leaves such multi-matches
    // to its caller.
    EXPECT_EQ(ties.match, std::vector<int>(8, 0));

    // Unrelated sets: the rule holds row by row.
    SeedRun mixed(scattered(9, 51), scattered(14, 52), 0, 0, kAllVoters, 10);
    ASSERT_TRUE(mixed.result.ok);
    int ties_seen = 0;
    for (size_t i = 0; i < mixed.votes.size(); i++) {
        const std::vector<double>& row = mixed.votes[i];
        // best and second start below any vote count. An equal top value goes into second: for a
        // row 3, 5, 5 the pair moves through (3, -1), (5, 3) and (5, 5), which makes the row a tie
        // and its match -1.
        double best = -1, second = -1;
        int best_j = -1;
        for (size_t j = 0; j < row.size(); j++) {
            if (row[j] > best) {
                second = best;
                best = row[j];
                best_j = static_cast<int>(j);
            } else if (row[j] > second) {
                second = row[j];
            }
        }
        EXPECT_EQ(mixed.match[i], best > second ? best_j : -1) << "row " << i;
        ties_seen += best > second ? 0 : 1;
    }
    EXPECT_GT(ties_seen, 0); // both branches of the rule are exercised
    // At least one row must also have a unique winner, or the test would only see the -1 branch.
    EXPECT_LT(ties_seen, static_cast<int>(mixed.votes.size()));
}

// Text that a run's sink receives, kept apart as the two streams are.
class RecordingSink final : public morph::MessageSink
{
  public:
    std::string out, err;
    // The text comes as a pointer and a length, so exactly n characters are appended and no
    // terminator is needed.
    void progress(const char* t, size_t n) override { out.append(t, n); }
    void message(const char* t, size_t n) override { err.append(t, n); }
};

// With a run context the same text goes to its sink instead of the standard
// streams, and a refusal names its kind.
TEST(CorrsetSeed, RunContextTakesTheTextAndTheFailure)
{
    const auto six = scattered(6, 3), seven = scattered(7, 4), four = scattered(4, 2);
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> points_a, points_b;
        int n_method, neighbour_count;
        bool ok;
        morph::Failure failure;
    } cases[] = {
        {"Euclidean", six, seven, 0, 0, true, morph::Failure::none},
        {"geodesic", seven, six, 1, 3, true, morph::Failure::none},
        {"too few points", four, six, 0, 0, false, morph::Failure::input},
        {"bad K", six, seven, 1, 9, false, morph::Failure::input},
    };
    for (const auto& c : cases) {
        // The plain run without a context is the reference: its captured streams are what the sink
        // must receive.
        const SeedRun plain(c.points_a, c.points_b, c.n_method, c.neighbour_count, kAllVoters, 10);
        int voters[morph::kFlagCount] = {1, 1, 1};
        std::vector<morph::MatchPoint> A_norm, B_norm;
        NEWMAT::Matrix x4x4_a_norm, x4x4_b_norm;
        morph::ValueMatrix disA, disB, votes;
        std::vector<int> match;
        RecordingSink sink;
        morph::RunContext run;
        // run holds only a pointer, so the sink has to live as long as the call.
        run.sink = &sink;
        Captured streams = capture([&] {
            return corrset_seed(c.points_a, c.points_b, c.n_method, c.neighbour_count, voters, 10, A_norm, B_norm,
                                x4x4_a_norm, x4x4_b_norm, disA, disB, votes, match, run);
        });
        EXPECT_EQ(streams.ok, c.ok) << c.name;
        EXPECT_EQ(streams.out + streams.err, "") << c.name;
        EXPECT_EQ(sink.out, plain.result.out) << c.name;
        EXPECT_EQ(sink.err, plain.result.err) << c.name;
        // After a refusal the two cannot be compared: plain.match still holds its 7 while match is
        // still empty.
        if (c.ok) {
            EXPECT_EQ(match, plain.match) << c.name;
        }
        EXPECT_EQ(run.failure, c.failure) << c.name;
        // A refusal also records the stage it happened in, here the initial matching; after a
        // success both fields read none.
        EXPECT_EQ(run.failed_stage, c.ok ? morph::Stage::none : morph::Stage::initial_matching) << c.name;
    }
}

TEST(CorrsetSeed, MemoryRefusalIsAMemoryFailure)
{
    // Sets this large need terabytes of matrices.
    const std::vector<morph::MatchPoint> huge(400000, morph::MatchPoint{});
    int voters[morph::kFlagCount] = {1};
    std::vector<morph::MatchPoint> A_norm, B_norm;
    NEWMAT::Matrix x4x4_a_norm, x4x4_b_norm;
    morph::ValueMatrix disA, disB, votes;
    std::vector<int> match;
    morph::NullSink sink;
    morph::RunContext run;
    run.sink = &sink;
    // One distance matrix for 400000 points would have 1.6e11 entries of 8 bytes, or 1.28 TB. The
    // call has to report this by returning false and through run, rather than let an exception out
    // and end the test.
    EXPECT_FALSE(corrset_seed(huge, huge, 0, 0, voters, 10, A_norm, B_norm, x4x4_a_norm, x4x4_b_norm, disA, disB, votes,
                              match, run));
    // The kind matters here: the same false would come back for bad input, and only run.failure
    // tells the two apart.
    EXPECT_EQ(run.failure, morph::Failure::memory);
}

} // namespace
