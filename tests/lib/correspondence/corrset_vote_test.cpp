// Ranked voting on a similarity matrix.
#include "correspondence/corrset_vote.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace
{

// Runs f with standard output and standard error captured.
using testkit::capture;
using testkit::Captured;

// ---------------------------------------------------------- vote_similarity_matrix

double total(const morph::ValueMatrix& m)
{
    // The votes in these tests are small whole numbers, which a double sums exactly, so totals can
    // be compared with ==.
    double s = 0;
    for (const auto& row : m)
        for (double v : row) s += v;
    return s;
}

// 5 x 5 scores with distinct values; the diagonal is best in its row and column.
morph::ValueMatrix five_by_five()
{
    morph::ValueMatrix m(5, std::vector<double>(5));
    // The lowest score ranks first, so the 0 on the diagonal wins. The other scores run from 11 to
    // 33 without repeats; row 1 is 15, 0, 17, 18, 19.
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) m[i][j] = i == j ? 0 : 10 + 5 * i + j;
    return m;
}

TEST(VoteSimmatrix, FiveByFiveHandsOutRankedVotes)
{
    const morph::ValueMatrix sim = five_by_five();
    morph::ValueMatrix votes;
    ASSERT_TRUE(morph::vote_similarity_matrix(sim, 1, votes));
    ASSERT_EQ(votes.size(), 5u);
    // Each of the 5 rows and 5 columns hands out 5 + 4 + 3 + 2 + 1 = 15 votes, and 10 * 15 = 150.
    EXPECT_EQ(total(votes), 150.0);
    // Best of its row and of its column: 5 + 5.
    for (int i = 0; i < 5; i++) EXPECT_EQ(votes[i][i], 10.0);
    // Row 0 ranks columns 1, 2, 3, 4 next (scores 11 .. 14): 4, 3, 2, 1 from the row.
    // Column 1 ranks rows 1, 0, 2, 3, 4 (scores 0, 11, 21, 26, 31): 4 to row 0.
    EXPECT_EQ(votes[0][1], 4.0 + 4.0);
    // Column 4 is last in row 0 and gets 1. Within column 4 the scores are 14, 19, 24, 29, 0, so
    // row 0 comes second and gets 4.
    EXPECT_EQ(votes[0][4], 1.0 + 4.0);

    // Votes add up: the same call again doubles every entry.
    const morph::ValueMatrix once = votes;
    ASSERT_TRUE(morph::vote_similarity_matrix(sim, 1, votes));
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) EXPECT_EQ(votes[i][j], 2 * once[i][j]);

    // The unit scales each vote, so the total is 3 * 150.
    morph::ValueMatrix unit3;
    ASSERT_TRUE(morph::vote_similarity_matrix(sim, 3, unit3));
    EXPECT_EQ(total(unit3), 450.0);
}

TEST(VoteSimmatrix, VoteMatrixShapes)
{
    const morph::ValueMatrix sim = five_by_five();
    struct Case {
        const char* name;
        morph::ValueMatrix votes;
        const char* err;
        double total;
    };
    // A fitting matrix of ones keeps its 25 votes and ends at 150 + 25 = 175. The misshapen ones
    // lose their contents and end at 150. In the last case row 0 and the row count are right, so
    // checking those two alone would miss the short row.
    const Case cases[] = {
        {"right shape keeps its contents", morph::ValueMatrix(5, std::vector<double>(5, 1.0)), "", 175.0},
        {"wrong row count", morph::ValueMatrix(4, std::vector<double>(5, 1.0)),
         "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n", 150.0},
        {"wrong row 0 length", morph::ValueMatrix(5, std::vector<double>(6, 1.0)),
         "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n", 150.0},
        {"a short later row",
         {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
         "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n",
         150.0},
    };
    for (const Case& c : cases) {
        morph::ValueMatrix votes = c.votes;
        Captured r = capture([&] { return morph::vote_similarity_matrix(sim, 1, votes); });
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        ASSERT_EQ(votes.size(), 5u) << c.name;
        for (const auto& row : votes) EXPECT_EQ(row.size(), 5u) << c.name;
        EXPECT_EQ(total(votes), c.total) << c.name;
    }
}

TEST(VoteSimmatrix, SmallMatricesVoteOnlyTheRanksThatExist)
{
    struct Case {
        const char* name;
        morph::ValueMatrix sim;
        double total;
    };
    // At most five ranks per line receive votes. In the 1 x 7 case the row gives 15 to its best
    // five columns, and each of the 7 columns gives 5 to its single row, 50 in all.
    const Case cases[] = {
        // 3 rows of 2 ranks (5 + 4), 2 columns of 3 ranks (5 + 4 + 3).
        {"3 x 2", {{1, 2}, {3, 4}, {5, 6}}, 3 * 9.0 + 2 * 12.0},
        {"1 x 1", {{0}}, 10.0},
        {"1 x 7", {{7, 6, 5, 4, 3, 2, 1}}, 15.0 + 7 * 5.0},
    };
    for (const Case& c : cases) {
        morph::ValueMatrix votes;
        ASSERT_TRUE(morph::vote_similarity_matrix(c.sim, 1, votes)) << c.name;
        EXPECT_EQ(total(votes), c.total) << c.name;
    }
    morph::ValueMatrix votes;
    ASSERT_TRUE(morph::vote_similarity_matrix({{1, 2}, {3, 4}, {5, 6}}, 1, votes));
    // Each row gives 5 and 4 from left to right, and each column gives 5, 4 and 3 downwards; the
    // last entry is 4 + 3 = 7.
    EXPECT_EQ(votes, (morph::ValueMatrix{{10, 9}, {9, 8}, {8, 7}}));
}

TEST(VoteSimmatrix, RefusesEmptyAndRaggedScores)
{
    const morph::ValueMatrix cases[] = {{}, {{}}, {{1, 2, 3}, {1, 2}}};
    for (const morph::ValueMatrix& sim : cases) {
        // This 1 x 1 matrix fits none of the scores, yet it must survive without a shape warning:
        // the scores have to be checked before the votes are reset.
        morph::ValueMatrix votes{{4}};
        Captured r = capture([&] { return morph::vote_similarity_matrix(sim, 1, votes); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "ERROR: Invalid input arr_simmatrix size! \n");
        EXPECT_EQ(votes, (morph::ValueMatrix{{4}}));
    }
}

} // namespace
