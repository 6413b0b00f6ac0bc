// Normalization, the selection sorts, ranked voting and multi-match removal.
#include "correspondence/corrset_util.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace
{

// Compares false with every number and with itself, which is why the sort and removal cases below
// have special results for it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs f with standard output and standard error captured.
using testkit::capture;
using testkit::Captured;

// Equality that treats two NaNs as equal.
bool same(double a, double b)
{
    // Without the first part, an expected NaN could never match, because NaN == NaN is false.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// ---------------------------------------------------------------- q_sort1d

struct Sort1dCase {
    const char* name;
    std::vector<double> values;
    // What the caller's index vector holds before the call. Its contents must not influence the
    // result.
    std::vector<int> index_in;
    std::vector<double> sorted;
    // Entry i is the position that sorted value i had in the input.
    std::vector<int> index;
};

// The results follow from a selection sort that swaps only for a strictly smaller value. For {1,
// 1, 0} the 0 changes places with the first 1, giving the index {2, 1, 0}, so the equal ones end
// up reversed. A NaN in the current place stays, because nothing compares smaller than it, and a
// NaN further on is never picked as the minimum.
TEST(Sort1d, SelectionSortTieAndNaNOrder)
{
    const Sort1dCase cases[] = {
        {"equal values come out reversed", {1, 1, 0}, {}, {0, 1, 1}, {2, 1, 0}},
        {"already sorted", {0, 1, 2}, {}, {0, 1, 2}, {0, 1, 2}},
        {"one value", {7}, {}, {7}, {0}},
        {"index of wrong length is rebuilt", {3, 2, 1}, {9}, {1, 2, 3}, {2, 1, 0}},
        {"index of right length is renumbered", {2, 1}, {5, 5}, {1, 2}, {1, 0}},
        {"leading NaN is never displaced", {kNaN, 1, 0}, {}, {kNaN, 0, 1}, {0, 2, 1}},
        {"NaN is never chosen as a minimum", {2, kNaN, 1}, {}, {1, kNaN, 2}, {2, 1, 0}},
        {"duplicates with negatives", {-1, 3, -1, 3, 0}, {}, {-1, -1, 0, 3, 3}, {0, 2, 4, 3, 1}},
    };
    for (const Sort1dCase& c : cases) {
        std::vector<double> v = c.values;
        std::vector<int> idx = c.index_in;
        ASSERT_TRUE(q_sort1d(v, idx)) << c.name;
        ASSERT_EQ(v.size(), c.sorted.size()) << c.name;
        // Compared one by one with same(), since comparing whole vectors would fail on the NaN
        // cases.
        for (size_t i = 0; i < v.size(); i++) EXPECT_TRUE(same(v[i], c.sorted[i])) << c.name << " at " << i;
        EXPECT_EQ(idx, c.index) << c.name;
    }
}

TEST(Sort1d, EmptyIsRefused)
{
    std::vector<double> v;
    std::vector<int> idx{1, 2};
    // A lambda that returns bool hands its result over in c.ok, next to the captured text.
    Captured c = capture([&] { return q_sort1d(v, idx); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err, "ERROR: Input array is null! \n");
}

// ---------------------------------------------------------------- q_sort2d

struct Sort2dCase {
    const char* name;
    ValueMatrix values;
    IndexMatrix index_in;
    // rows selects sorting within each row, otherwise within each column; ascend selects the
    // direction.
    bool rows, ascend;
    ValueMatrix sorted;
    // In row mode an entry is the old column, in column mode the old row. Sorting the columns of
    // {{5, 1}, {4, 2}} upwards gives {{1, 0}, {0, 1}}: the 4 now on top of column 0 came from row
    // 1.
    IndexMatrix index;
};

// A caller's index matrix of the wrong shape is no error in either mode: it is replaced by one
// that fits. Row mode also takes rows of different length, and the index then has the same uneven
// shape as the values.
TEST(Sort2d, RowsAndColumnsBothDirections)
{
    const Sort2dCase cases[] = {
        {"rows descending", {{3, 1, 2}}, {}, true, false, {{3, 2, 1}}, {{0, 2, 1}}},
        {"rows ascending", {{3, 1, 2}, {0, 0, -1}}, {}, true, true, {{1, 2, 3}, {-1, 0, 0}}, {{1, 2, 0}, {2, 1, 0}}},
        {"columns ascending", {{5, 1}, {4, 2}}, {}, false, true, {{4, 1}, {5, 2}}, {{1, 0}, {0, 1}}},
        {"columns descending", {{5, 1}, {4, 2}}, {}, false, false, {{5, 2}, {4, 1}}, {{0, 1}, {1, 0}}},
        {"columns descending, odd row count", {{1}, {3}, {2}}, {}, false, false, {{3}, {2}, {1}}, {{1}, {2}, {0}}},
        {"index of wrong row count is rebuilt",
         {{2, 1}, {1, 2}},
         {{7}},
         true,
         true,
         {{1, 2}, {1, 2}},
         {{1, 0}, {0, 1}}},
        {"index of wrong row length is rebuilt (columns)",
         {{2, 1}, {1, 2}},
         {{7}, {8}},
         false,
         true,
         {{1, 1}, {2, 2}},
         {{1, 0}, {0, 1}}},
        {"ragged index rows are rebuilt (columns)",
         {{2, 1}, {1, 2}},
         {{7, 7}, {}},
         false,
         true,
         {{1, 1}, {2, 2}},
         {{1, 0}, {0, 1}}},
        {"short row sorted over its own length",
         {{3, 1, 2}, {5, 4}},
         {},
         true,
         false,
         {{3, 2, 1}, {5, 4}},
         {{0, 2, 1}, {0, 1}}},
    };
    for (const Sort2dCase& c : cases) {
        ValueMatrix v = c.values;
        IndexMatrix idx = c.index_in;
        ASSERT_TRUE(q_sort2d(v, idx, c.rows, c.ascend)) << c.name;
        EXPECT_EQ(v, c.sorted) << c.name;
        EXPECT_EQ(idx, c.index) << c.name;
    }
}

// Column mode needs rows of equal length and checks this before it moves anything. Row mode finds
// an empty row only on reaching it, so the rows above are already sorted when the call fails.
TEST(Sort2d, Refusals)
{
    struct Case {
        const char* name;
        ValueMatrix values;
        bool rows;
        // The matrix expected after the failed call. It differs from the input just in the case of
        // the empty later row, where {2, 1} has become {1, 2}.
        ValueMatrix after;
        const char* err;
    };
    const Case cases[] = {
        {"no rows", {}, true, {}, "ERROR: Input array is null! \n"},
        {"empty row 0", {{}, {1}}, false, {{}, {1}}, "ERROR: Input array is null! \n"},
        // The rows before the empty one stay sorted.
        {"empty later row",
         {{2, 1}, {}, {4, 3}},
         true,
         {{1, 2}, {}, {4, 3}},
         "ERROR: Input array is null! \nERROR: Call q_sort1d() return false! \n"},
        {"ragged matrix in column mode",
         {{2, 1}, {1}},
         false,
         {{2, 1}, {1}},
         "ERROR: Input array rows differ in length! \n"},
    };
    for (const Case& c : cases) {
        ValueMatrix v = c.values;
        IndexMatrix idx;
        Captured r = capture([&] { return q_sort2d(v, idx, c.rows, true); });
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(v, c.after) << c.name;
    }
}

// ---------------------------------------------------------- q_normalize_points

TEST(NormalizePoints, TwoPoints)
{
    // The centroid is (1, 0, 0) and both points lie 1 away from it, so the scale is 1 and the
    // shift is -1 in x.
    const std::vector<Coord3D_PCM> in{{0, 0, 0}, {2, 0, 0}};
    // Holds three old points, so the call must shrink the vector as well as overwrite it.
    std::vector<Coord3D_PCM> out{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    NEWMAT::Matrix m; // 0 x 0: resized
    ASSERT_TRUE(q_normalize_points(in, out, m));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].x, -1.0);
    EXPECT_EQ(out[1].x, 1.0);
    EXPECT_EQ(out[0].y, 0.0);
    EXPECT_EQ(out[1].z, 0.0);
    // The scale stands on the diagonal and the shift in the last column: x = 1 * 2 - 1 = 1 for the
    // second point.
    const double expected[4][4] = {{1, 0, 0, -1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ASSERT_EQ(m.Nrows(), 4);
    ASSERT_EQ(m.Ncols(), 4);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(m(r + 1, c + 1), expected[r][c]) << r << "," << c;
}

// Input and output are the same vector here, so the routine must not read a point again after
// overwriting it. The returned matrix is then applied to a saved copy of the input and must give
// the same points.
TEST(NormalizePoints, MatrixCarriesInputOntoOutputAndAliasingWorks)
{
    std::vector<Coord3D_PCM> pts{{1, 2, 3}, {-4, 0.5, 2}, {7, -1, 0}, {0, 0, 10}};
    // Taken before the call, which overwrites pts.
    const std::vector<Coord3D_PCM> in = pts;
    NEWMAT::Matrix m(4, 4);
    // With the right shape already in place no resize is needed, so entries that should be 0 are
    // correct only if the routine writes them.
    m = 5.0; // every entry is rewritten
    ASSERT_TRUE(q_normalize_points(pts, pts, m));
    double cx = 0, cy = 0, cz = 0, radius = 0;
    for (size_t i = 0; i < in.size(); i++) {
        // The diagonal and column 4 are enough, because the transform scales and shifts without
        // mixing axes. NEWMAT counts rows and columns from 1.
        const double x = m(1, 1) * in[i].x + m(1, 4);
        const double y = m(2, 2) * in[i].y + m(2, 4);
        const double z = m(3, 3) * in[i].z + m(3, 4);
        EXPECT_NEAR(pts[i].x, x, 1e-12);
        EXPECT_NEAR(pts[i].y, y, 1e-12);
        EXPECT_NEAR(pts[i].z, z, 1e-12);
        cx += pts[i].x;
        cy += pts[i].y;
        cz += pts[i].z;
        radius += std::sqrt(pts[i].x * pts[i].x + pts[i].y * pts[i].y + pts[i].z * pts[i].z);
    }
    // After normalization the centroid is the origin, up to rounding. The sums stand in for the
    // means, since a sum of zero means a mean of zero.
    EXPECT_NEAR(cx, 0, 1e-12);
    EXPECT_NEAR(cy, 0, 1e-12);
    EXPECT_NEAR(cz, 0, 1e-12);
    // The mean distance from the origin must be 1; the 4 is the number of points.
    EXPECT_NEAR(radius / 4, 1, 1e-12);
    for (int c = 1; c <= 3; c++) EXPECT_EQ(m(4, c), 0.0);
    EXPECT_EQ(m(4, 4), 1.0);
    EXPECT_EQ(m(1, 2), 0.0);
}

// The points are their own centroid, so the mean distance is 0 and the scale 1 / 0 is infinite.
// Zero times infinity then makes every coordinate NaN. The call still returns true and prints
// nothing, so a caller that cannot use NaN has to look for it.
TEST(NormalizePoints, CoincidentPointsGiveNaNWithoutError)
{
    const std::vector<Coord3D_PCM> in{{3, 3, 3}, {3, 3, 3}, {3, 3, 3}};
    std::vector<Coord3D_PCM> out;
    NEWMAT::Matrix m;
    Captured c = capture([&] { return q_normalize_points(in, out, m); });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "");
    ASSERT_EQ(out.size(), 3u);
    for (const Coord3D_PCM& p : out) EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z));
    EXPECT_TRUE(std::isinf(m(1, 1)));
}

TEST(NormalizePoints, EmptySetLeavesOutputsUntouched)
{
    std::vector<Coord3D_PCM> out{{1, 2, 3}};
    // Not 4 x 4 and filled with 7, so both a resize and a write would be noticed.
    NEWMAT::Matrix m(2, 3);
    m = 7.0;
    Captured c = capture([&] { return q_normalize_points({}, out, m); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err, "ERROR: Input array is null! \n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].z, 3.0);
    EXPECT_EQ(m.Nrows(), 2);
    EXPECT_EQ(m(2, 3), 7.0);
}

// ---------------------------------------------------------- q_vote_simmatrix

double total(const ValueMatrix& m)
{
    // Votes are small whole numbers, which double adds exactly, so the tests can compare totals
    // with ==.
    double s = 0;
    for (const auto& row : m)
        for (double v : row) s += v;
    return s;
}

// 5 x 5 scores with distinct values; the diagonal is best in its row and column.
ValueMatrix five_by_five()
{
    // Away from the diagonal the scores rise with both i and j, from 11 at (0, 1) to 33 at (4, 3).
    // With no ties inside a row or column, the ranks can be worked out by hand.
    ValueMatrix m(5, std::vector<double>(5));
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) m[i][j] = i == j ? 0 : 10 + 5 * i + j;
    return m;
}

// Low scores win. In each row and in each column the five lowest get 5, 4, 3, 2 and 1 votes,
// multiplied by the unit.
TEST(VoteSimmatrix, FiveByFiveHandsOutRankedVotes)
{
    const ValueMatrix sim = five_by_five();
    ValueMatrix votes;
    ASSERT_TRUE(q_vote_simmatrix(sim, 1, votes));
    ASSERT_EQ(votes.size(), 5u);
    // Five rows and five columns each hand out 5 + 4 + 3 + 2 + 1 = 15 votes.
    EXPECT_EQ(total(votes), 150.0);
    // Best of its row and of its column: 5 + 5.
    for (int i = 0; i < 5; i++) EXPECT_EQ(votes[i][i], 10.0);
    // Row 0 ranks columns 1, 2, 3, 4 next (scores 11 .. 14): 4, 3, 2, 1 from the row.
    // Column 1 ranks rows 1, 0, 2, 3, 4 (scores 0, 11, 21, 26, 31): 4 to row 0.
    EXPECT_EQ(votes[0][1], 4.0 + 4.0);
    // Score 14 is last in row 0 and earns 1 vote there. In column 4 it is second, behind the 0 in
    // row 4, and earns 4.
    EXPECT_EQ(votes[0][4], 1.0 + 4.0);

    // Votes add up: the same call again doubles every entry.
    const ValueMatrix once = votes;
    ASSERT_TRUE(q_vote_simmatrix(sim, 1, votes));
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) EXPECT_EQ(votes[i][j], 2 * once[i][j]);

    // Each vote is multiplied by the unit, so the total is 3 * 150.
    ValueMatrix unit3;
    ASSERT_TRUE(q_vote_simmatrix(sim, 3, unit3));
    EXPECT_EQ(total(unit3), 450.0);
}

// A vote matrix that fits keeps its contents: 25 ones plus 150 new votes give 175. One that does
// not fit is discarded with a warning and the total is 150, but the call still succeeds. The
// length of each row counts, not just that of row 0.
TEST(VoteSimmatrix, VoteMatrixShapes)
{
    const ValueMatrix sim = five_by_five();
    struct Case {
        const char* name;
        ValueMatrix votes;
        const char* err;
        double total;
    };
    const Case cases[] = {
        {"right shape keeps its contents", ValueMatrix(5, std::vector<double>(5, 1.0)), "", 175.0},
        {"wrong row count", ValueMatrix(4, std::vector<double>(5, 1.0)),
         "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n", 150.0},
        {"wrong row 0 length", ValueMatrix(5, std::vector<double>(6, 1.0)),
         "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n", 150.0},
        {"a short later row",
         {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
         "WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n",
         150.0},
    };
    for (const Case& c : cases) {
        ValueMatrix votes = c.votes;
        Captured r = capture([&] { return q_vote_simmatrix(sim, 1, votes); });
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        ASSERT_EQ(votes.size(), 5u) << c.name;
        // Checks that a discarded matrix was rebuilt in the shape of the scores.
        for (const auto& row : votes) EXPECT_EQ(row.size(), 5u) << c.name;
        EXPECT_EQ(total(votes), c.total) << c.name;
    }
}

TEST(VoteSimmatrix, SmallMatricesVoteOnlyTheRanksThatExist)
{
    struct Case {
        const char* name;
        ValueMatrix sim;
        double total;
    };
    // A row or column with fewer than five entries hands out just the top votes. In the 1 x 7 case
    // the row gives 15 votes to its five lowest scores, and each of the seven columns gives 5 to
    // its single entry.
    const Case cases[] = {
        // 3 rows of 2 ranks (5 + 4), 2 columns of 3 ranks (5 + 4 + 3).
        {"3 x 2", {{1, 2}, {3, 4}, {5, 6}}, 3 * 9.0 + 2 * 12.0},
        {"1 x 1", {{0}}, 10.0},
        {"1 x 7", {{7, 6, 5, 4, 3, 2, 1}}, 15.0 + 7 * 5.0},
    };
    for (const Case& c : cases) {
        ValueMatrix votes;
        ASSERT_TRUE(q_vote_simmatrix(c.sim, 1, votes)) << c.name;
        EXPECT_EQ(total(votes), c.total) << c.name;
    }
    ValueMatrix votes;
    ASSERT_TRUE(q_vote_simmatrix({{1, 2}, {3, 4}, {5, 6}}, 1, votes));
    // Each row gives 5 and 4 votes from left to right, each column 5, 4 and 3 from top to bottom.
    // Entry (2, 1) therefore gets 4 + 3 = 7.
    EXPECT_EQ(votes, (ValueMatrix{{10, 9}, {9, 8}, {8, 7}}));
}

TEST(VoteSimmatrix, RefusesEmptyAndRaggedScores)
{
    // No rows at all, one row without columns, and rows of different length.
    const ValueMatrix cases[] = {{}, {{}}, {{1, 2, 3}, {1, 2}}};
    for (const ValueMatrix& sim : cases) {
        // A known entry that must survive, which shows that the scores are checked before the
        // votes are touched.
        ValueMatrix votes{{4}};
        Captured r = capture([&] { return q_vote_simmatrix(sim, 1, votes); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "ERROR: Invalid input arr_simmatrix size! \n");
        EXPECT_EQ(votes, (ValueMatrix{{4}}));
    }
}

// ------------------------------------------------------- multi-match removal

enum class Remover { All, KeepLowest, KeepHighest };

// Lets one table of cases drive the three removers. Remover::All takes no costs, so cost has no
// effect there.
bool run_remover(Remover r, std::vector<int>& match, const std::vector<double>& cost, int nB)
{
    switch (r) {
    case Remover::All: return q_kill_allmultimatch(match, nB);
    case Remover::KeepLowest: return q_killbadmultimatch_keeplowestcost(match, cost, nB);
    case Remover::KeepHighest: return q_kill_badmultimatch_keephigestcost(match, cost, nB);
    }
    // Reached only by a value outside the enum, as each named value returns from the switch.
    return false;
}

struct RemoverCase {
    const char* name;
    Remover remover;
    // Entry i is the target of source i, or -1 for none. The removers change this vector in place
    // and write -1 for a removed pair.
    std::vector<int> match;
    std::vector<double> cost;
    // The number of targets, so valid entries run from -1 to nB - 1.
    int nB;
    std::vector<int> expected;
    std::string out;
};

// Removing all leaves no survivor in a shared group, while the cost-based removers keep one source
// per target, the earlier one on equal costs. A cost must be below 1000 to win as lowest and above
// -1 to win as highest. If nobody in a group qualifies, the group stays whole and counts no kills,
// as with costs of 1e10 or of -1 and -3.
TEST(MultiMatch, RemovalRules)
{
    const RemoverCase cases[] = {
        {"no multi-match, all", Remover::All, {2, -1, 0, 1}, {}, 3, {2, -1, 0, 1}, "\t>>0 pairs got killed!\n"},
        {"three share one target", Remover::All, {1, 1, 0, 1}, {}, 2, {-1, -1, 0, -1}, "\t>>3 pairs got killed!\n"},
        {"partner 0 is a target like any other",
         Remover::All,
         {0, 0, -1},
         {},
         1,
         {-1, -1, -1},
         "\t>>2 pairs got killed!\n"},
        {"costs 5, 2, 2: second stays",
         Remover::KeepLowest,
         {3, 3, 3},
         {5, 2, 2},
         4,
         {-1, 3, -1},
         "\t>>2 bad multi-matched pairs got killed!\n"},
        {"costs of 1e10 never win",
         Remover::KeepLowest,
         {0, 0, 1},
         {1e10, 1e10, 1e10},
         2,
         {0, 0, 1},
         "\t>>0 bad multi-matched pairs got killed!\n"},
        {"cost 1000 never wins, 999 does",
         Remover::KeepLowest,
         {0, 0},
         {1000, 999},
         1,
         {-1, 0},
         "\t>>1 bad multi-matched pairs got killed!\n"},
        {"NaN cost never wins",
         Remover::KeepLowest,
         {1, 1},
         {kNaN, 7},
         2,
         {-1, 1},
         "\t>>1 bad multi-matched pairs got killed!\n"},
        {"-1 entries and single groups, lowest",
         Remover::KeepLowest,
         {-1, 0, -1},
         {0, 5, 0},
         1,
         {-1, 0, -1},
         "\t>>0 bad multi-matched pairs got killed!\n"},
        {"costs longer than the match vector",
         Remover::KeepLowest,
         {0, 0},
         {3, 1, 0},
         1,
         {-1, 0},
         "\t>>1 bad multi-matched pairs got killed!\n"},
        {"highest of 5, 2, 2: first stays",
         Remover::KeepHighest,
         {1, 1, 1, 0},
         {5, 2, 2, 9},
         2,
         {1, -1, -1, 0},
         "\t>>B[0]-->A[3],\n\t>>B[1]-->A[0],A[1],A[2],\n\t>>A[1]--->B[1] killed\n\t>>A[2]--->B[1] killed\n"
         "\t>>2 pairs got killed!\n"},
        {"equal highest costs: first stays",
         Remover::KeepHighest,
         {0, 0},
         {4, 4},
         1,
         {0, -1},
         "\t>>B[0]-->A[0],A[1],\n\t>>A[1]--->B[0] killed\n\t>>1 pairs got killed!\n"},
        {"costs of -1 never win",
         Remover::KeepHighest,
         {0, -1, 0},
         {-1, 8, -3},
         3,
         {0, -1, 0},
         "\t>>B[0]-->A[0],A[2],\n\t>>0 pairs got killed!\n"},
    };
    for (const RemoverCase& c : cases) {
        // A copy, because the remover works in place and the table is const.
        std::vector<int> match = c.match;
        Captured r = capture([&] { return run_remover(c.remover, match, c.cost, c.nB); });
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(match, c.expected) << c.name;
        // The printed report is part of the contract. Keeping the highest first lists each target
        // that has a source, even a single one, then each removed pair and the total.
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// Entries may run from -1 to nB - 1, so with three targets 3 is already refused. Each remover
// applies the same checks and prints the same message.
TEST(MultiMatch, InvalidInputIsRefusedUntouched)
{
    struct Case {
        const char* name;
        std::vector<int> match;
        std::vector<double> cost;
        int nB;
    };
    const Case cases[] = {
        {"empty match", {}, {1}, 3},
        {"no targets", {0, 1}, {1, 1}, 0},
        {"negative target count", {0, 1}, {1, 1}, -2},
        {"partner equal to the target count", {0, 3}, {1, 1}, 3},
        {"partner far outside", {0, 1000000}, {1, 1}, 3},
        {"entry below -1", {0, -2}, {1, 1}, 3},
    };
    for (Remover rem : {Remover::All, Remover::KeepLowest, Remover::KeepHighest}) {
        for (const Case& c : cases) {
            std::vector<int> match = c.match;
            Captured r = capture([&] { return run_remover(rem, match, c.cost, c.nB); });
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.err, "ERROR: Invalid input parameters! \n") << c.name;
            // Nothing may be reported on standard output, not even a count of zero.
            EXPECT_EQ(r.out, "") << c.name;
            // In several cases a valid entry comes before the bad one, so this also shows that the
            // input is checked before the first change.
            EXPECT_EQ(match, c.match) << c.name;
        }
    }
    // The cost-based removers also need one cost per source.
    const Case cost_cases[] = {{"empty costs", {0, 0}, {}, 1}, {"costs shorter than the match", {0, 0, 0}, {1, 2}, 1}};
    // Remover::All is left out because it takes no costs and cannot refuse them. Surplus costs are
    // fine, as the removal cases show; only too few are refused.
    for (Remover rem : {Remover::KeepLowest, Remover::KeepHighest}) {
        for (const Case& c : cost_cases) {
            std::vector<int> match = c.match;
            Captured r = capture([&] { return run_remover(rem, match, c.cost, c.nB); });
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.err, "ERROR: Invalid input parameters! \n") << c.name;
            EXPECT_EQ(match, c.match) << c.name;
        }
    }
}

} // namespace
