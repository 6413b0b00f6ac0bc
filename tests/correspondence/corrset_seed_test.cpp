// Distance matrices, context comparisons and the initial matching.
#include "correspondence/corrset_seed.h"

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

// A reproducible scattered point set.
std::vector<Coord3D_PCM> scattered(size_t n, unsigned seed)
{
    // Seeding on each call makes a set depend only on n and seed, not on which tests ran before.
    // The C library decides the actual sequence, so the tests should not rely on particular
    // coordinates.
    srand(seed);
    std::vector<Coord3D_PCM> pts(n);
    for (Coord3D_PCM& p : pts) {
        // The remainder is taken first, so the values run from 0.0 to 99.9 in steps of 0.1; 237
        // gives 23.7.
        p.x = rand() % 1000 / 10.0;
        p.y = rand() % 1000 / 10.0;
        p.z = rand() % 1000 / 10.0;
    }
    return pts;
}

// Serves as the reference for other tests and is itself checked against hand-worked values below.
// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns a matrix.
ValueMatrix euclidean(const std::vector<Coord3D_PCM>& pts)
{
    ValueMatrix m;
    EXPECT_TRUE(q_compute_dismatrix_euclidian(pts, m));
    return m;
}

// Takes its argument by value, so the caller's matrix keeps its order. The context comparisons are
// fed such sorted rows; the order of the indices is not needed here and is dropped.
ValueMatrix sorted_rows(ValueMatrix m)
{
    IndexMatrix idx;
    EXPECT_TRUE(q_sort2d(m, idx, true, true));
    return m;
}

// ------------------------------------------------------------ distances

TEST(DistanceMatrix, EuclideanAndSortedSquared)
{
    ValueMatrix m;
    // A single point is accepted and gives a 1 x 1 matrix holding its distance to itself.
    ASSERT_TRUE(q_compute_dismatrix_euclidian({{1, 2, 3}}, m));
    EXPECT_EQ(m, (ValueMatrix{{0}}));

    const std::vector<Coord3D_PCM> pts{{0, 0, 0}, {3, 4, 0}, {0, 0, 1}};
    // The matrix still holds the 1 x 1 result from above, which is what brings up the warning; the
    // old content is replaced and the call succeeds.
    Captured c = capture([&] { return q_compute_dismatrix_euclidian(pts, m); });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "WARNING: q_compute_dismatrix_euclidian: arr_dismatrix is not empty, original data will be "
                     "deleted! \n");
    // The pairs differ by (3, 4, 0), (0, 0, 1) and (3, 4, -1), which gives 5, 1 and the root of 9
    // + 16 + 1 = 26. The matrix is symmetric with a zero diagonal.
    EXPECT_EQ(m, (ValueMatrix{{0, 5, 1}, {5, 0, std::sqrt(26.0)}, {1, std::sqrt(26.0), 0}}));

    c = capture([&] { return q_compute_dismatrix(pts, m); });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, ""); // the sorted variant clears silently
    // The values are squared and each row is sorted by itself: point 1 has 25, 0, 26 and becomes
    // 0, 25, 26. After that a column is a rank and no longer stands for a point.
    EXPECT_EQ(m, (ValueMatrix{{0, 1, 25}, {0, 25, 26}, {0, 1, 26}}));
}

TEST(DistanceMatrix, EmptySetsAreRefused)
{
    ValueMatrix m;
    struct Case {
        std::function<bool()> f;
        const char* err;
    };
    // The geodesic case passes K = 2, so its message shows that the empty set is what gets
    // reported.
    const Case cases[] = {
        {[&] { return q_compute_dismatrix_euclidian({}, m); },
         "ERROR: q_compute_dismatrix_euclidian: Input array is null! \n"},
        {[&] { return q_compute_dismatrix({}, m); }, "ERROR: q_compute_dismatrix: Input array is null! \n"},
        {[&] { return q_compute_dismatrix_geodesic({}, 2, m); },
         "ERROR: q_compute_dismatrix_geodesic: Input array is empty! \n"},
    };
    for (const Case& c : cases) {
        Captured r = capture(c.f);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

// For n points K may run from 2 to n. With K = 8 each of the nine points is linked to the eight
// others, so the graph is complete and the geodesic distances equal the straight ones.
TEST(Geodesic, NeighbourCountLimits)
{
    const std::vector<Coord3D_PCM> pts = scattered(9, 11);
    const ValueMatrix E = euclidean(pts);
    struct Case {
        int K;
        bool ok;
    };
    // Both sides of each limit for nine points: 1 is too small and 10 too large, while 8 and 9 are
    // accepted.
    const Case cases[] = {{1, false}, {0, false}, {-3, false}, {10, false}, {8, true}, {9, true}};
    for (const Case& c : cases) {
        ValueMatrix G;
        Captured r = capture([&] { return q_compute_dismatrix_geodesic(pts, c.K, G); });
        EXPECT_EQ(r.ok, c.ok) << "K=" << c.K;
        if (c.ok) {
            // Nothing is cut: the straight segment is always a shortest path.
            EXPECT_EQ(G, E) << "K=" << c.K;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: Input K is invalid! \n") << "K=" << c.K;
            // A refused K must not leave a half-filled matrix behind.
            EXPECT_TRUE(G.empty());
        }
    }
    // Old content is not an error: it brings a warning and is replaced by a full matrix with nine
    // rows.
    ValueMatrix G{{1}};
    Captured r = capture([&] { return q_compute_dismatrix_geodesic(pts, 3, G); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "WARNING: q_compute_dismatrix_geodesic: Input arr_dismatrix is not empty, original data will be "
                     "deleted! \n");
    EXPECT_EQ(G.size(), 9u);
}

TEST(Geodesic, PathsFollowTheNeighbourGraph)
{
    // Here the sums along the line equal the straight distances, so the result can be compared
    // exactly: point 0 reaches point 3 over its neighbours at a length of 3.
    const std::vector<Coord3D_PCM> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    ValueMatrix G;
    ASSERT_TRUE(q_compute_dismatrix_geodesic(line, 2, G));
    EXPECT_EQ(G, euclidean(line));

    // An L: the far ends are reached around the corner, not across.
    const std::vector<Coord3D_PCM> ell{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 3, 0}};
    // Starts the second shape from an empty matrix, so that nothing is left of the first.
    G.clear();
    ASSERT_TRUE(q_compute_dismatrix_geodesic(ell, 2, G));
    // Three steps along and three up make 6, where the straight line would be about 4.24. No link
    // cuts the corner, because (2, 0) and (3, 1) are 1.41 apart and each has two neighbours nearer
    // than that.
    EXPECT_EQ(G[0][6], 6.0);
    EXPECT_EQ(G[6][0], 6.0);
    // Two steps to the corner and two up from it, against about 2.83 straight across.
    EXPECT_EQ(G[1][5], 4.0);
}

TEST(Geodesic, FarClustersAreJoinedAtTheirClosestPair)
{
    // Two clusters of three; K = 2 links each point only inside its cluster.
    const std::vector<Coord3D_PCM> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {100, 0, 0}, {101, 0, 0}, {100, 1, 0}};
    ValueMatrix G;
    // With two separate groups, the function has to add a link of its own before distances between
    // them exist.
    Captured r = capture([&] { return q_compute_dismatrix_geodesic(pts, 2, G); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    const ValueMatrix E = euclidean(pts);
    // Closest pair: point 1 (1, 0, 0) and point 3 (100, 0, 0), 99 apart.
    for (size_t p = 0; p < 3; p++) {
        for (size_t q = 3; q < 6; q++) {
            // The only way across is the link from 1 to 3. From point 0 to point 5 that is 1 + 99
            // + 1 = 101, although the straight distance is about 100.005. The tolerance allows for
            // the terms being added in another order.
            EXPECT_NEAR(G[p][q], E[p][1] + 99.0 + E[3][q], 1e-12) << p << "," << q;
            EXPECT_NEAR(G[q][p], G[p][q], 1e-12);
        }
        // Inside a cluster each point is linked to the two others, so the distances there stay the
        // straight ones.
        for (size_t q = 0; q < 3; q++) EXPECT_EQ(G[p][q], E[p][q]);
    }
}

TEST(Geodesic, TiedClosestPairsTakeTheFirstFound)
{
    // Two parallel lines of three, 10 apart: (0,3), (1,4), (2,5) tie; (0,3) is first.
    const std::vector<Coord3D_PCM> pts{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {10, 0, 0}, {10, 1, 0}, {10, 2, 0}};
    ValueMatrix G;
    ASSERT_TRUE(q_compute_dismatrix_geodesic(pts, 2, G));
    // Only the first of the tied pairs is linked, so points 1 and 4 go down to it and back, 1 + 10
    // + 1 = 12, and points 2 and 5 take 2 + 10 + 2 = 14. Linking another of the tied pairs, or
    // more than one, would change these numbers.
    EXPECT_EQ(G[0][3], 10.0);
    EXPECT_EQ(G[1][4], 12.0);
    EXPECT_EQ(G[2][5], 14.0);
}

TEST(Geodesic, UnjoinableComponentsEndWithAnError)
{
    // Distances above the unreachable threshold, or NaN ones, can never be
    // joined; this must end instead of looping.
    const std::vector<Coord3D_PCM> huge{{0, 0, 0}, {1e100, 0, 0}, {2e100, 0, 0}};
    ValueMatrix G;
    Captured r = capture([&] { return q_compute_dismatrix_geodesic(huge, 2, G); });
    // The call has to return false with a message here; a search that kept waiting for a link
    // would hang the test.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n");

    std::vector<Coord3D_PCM> with_nan = scattered(6, 3);
    // One NaN coordinate makes each distance to this point NaN. Comparisons with NaN are false, so
    // the point can never be picked as the closest one.
    with_nan[2].y = std::numeric_limits<double>::quiet_NaN();
    r = capture([&] { return q_compute_dismatrix_geodesic(with_nan, 2, G); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n");
}

// ------------------------------------------------------- context comparisons

// nA rows that all hold the curve a; nB rows that all hold the curve b.
ValueMatrix rows_of(size_t n, const std::vector<double>& curve)
{
    // As the rows are the same, each pair of contexts must give the same score, and one expected
    // value serves for the whole matrix.
    return ValueMatrix(n, curve);
}

TEST(ContextCompare, ResamplingPositions)
{
    // The row length equals the number of rows, since the comparisons take square matrices; a case
    // therefore needs only one curve for each side.
    struct Case {
        const char* name;
        bool linear;
        std::vector<double> a; // one A context, nA long
        std::vector<double> b; // the A context resampled at the nB ranks
    };
    // Rank k of nB falls at position k * nA / nB in the A context. From 5 to 10 the step is 0.5: k
    // = 3 lies at 1.5 and rounds to sample 2, and k = 9 lies at 4.5, rounds to 5 and is held at 4.
    // From 4 to 10 the step is 0.4: k = 5 lies at 2.0, and k = 8 at 3.2, which is past the last
    // sample for the linear method and gives 30.
    const Case cases[] = {
        // Nearest sample, rounded half up: positions 0 1 1 2 2 3 3 4 4 (5 -> 4).
        {"nn 5 to 10", false, {0, 10, 20, 30, 40}, {0, 10, 10, 20, 20, 30, 30, 40, 40, 40}},
        // Positions 0 0 1 1 2 2 2 3 3 (4 -> 3).
        {"nn 4 to 10", false, {0, 10, 20, 30}, {0, 0, 10, 10, 20, 20, 20, 30, 30, 30}},
        // A straight curve resamples onto itself; past the last sample it stays flat.
        {"linear 5 to 10", true, {0, 10, 20, 30, 40}, {0, 5, 10, 15, 20, 25, 30, 35, 40, 40}},
        // k = 1: o = 0.4, v = 0.6 a[0] + 0.4 a[1] = 4.
        {"linear 4 to 10", true, {0, 10, 20, 30}, {0, 4, 8, 12, 16, 20, 24, 28, 30, 30}},
    };
    for (const Case& c : cases) {
        const ValueMatrix A = rows_of(c.a.size(), c.a);
        const ValueMatrix B = rows_of(c.b.size(), c.b);
        ValueMatrix sim;
        ASSERT_TRUE(c.linear ? q_compare_context_linear(A, B, sim) : q_compare_context_nn(A, B, sim)) << c.name;
        ASSERT_EQ(sim.size(), c.a.size()) << c.name;
        for (const auto& row : sim) {
            ASSERT_EQ(row.size(), c.b.size()) << c.name;
            // The tiny tolerance is there only for rounding in the interpolation.
            for (double s : row) EXPECT_NEAR(s, 0.0, 1e-20) << c.name;
        }
        // One sample off by 1 shows as a score of 1.
        ValueMatrix B_off = B;
        // Changes rank 1 in context 1 of B, so the difference appears in column 1 of the scores.
        // The score stays 1 and is not divided by the number of samples: it is a sum, not a mean.
        B_off[1][1] += 1;
        ASSERT_TRUE(c.linear ? q_compare_context_linear(A, B_off, sim) : q_compare_context_nn(A, B_off, sim));
        EXPECT_NEAR(sim[0][1], 1.0, 1e-9) << c.name;
    }
}

TEST(ContextCompare, EqualSizesAndIdenticalSets)
{
    // Different seeds give two unrelated sets of the same size, so most scores are not trivially
    // zero.
    const ValueMatrix A = sorted_rows(euclidean(scattered(12, 5)));
    const ValueMatrix B = sorted_rows(euclidean(scattered(12, 6)));
    ValueMatrix nn, linear;
    ASSERT_TRUE(q_compare_context_nn(A, B, nn));
    ASSERT_TRUE(q_compare_context_linear(A, B, linear));
    // With equal sizes the step between positions is 1 and each rank falls on a sample. Neither
    // method has anything to round or interpolate, so the results agree to the last bit.
    EXPECT_EQ(nn, linear);

    ValueMatrix hist;
    // The matrix from the comparison above is used again; it already has the right shape of 12 x
    // 12.
    ASSERT_TRUE(q_compare_context_nn(A, A, nn));
    ASSERT_TRUE(q_compare_context_linear(A, A, linear));
    ASSERT_TRUE(q_compare_context_histogram(A, A, 10, hist));
    for (size_t i = 0; i < A.size(); i++) {
        EXPECT_EQ(nn[i][i], 0.0);
        EXPECT_EQ(linear[i][i], 0.0);
        EXPECT_EQ(hist[i][i], 0.0);
    }
}

TEST(ContextCompare, Histogram)
{
    struct Case {
        const char* name;
        ValueMatrix A, B;
        int n_bin;
        ValueMatrix expected;
    };
    // A score is the sum of the squared differences between bin counts. In the second case A's
    // rows count (1, 1) and (2, 0), B's count (1, 2), (1, 2) and (3, 0): the first row of A gives
    // 0 + 1 = 1 twice and then 4 + 1 = 5. With one bin each count is the row length, so the scores
    // are (2 - 3)^2 = 1. In the last case the score is 0 + 1 + 1 = 2.
    const Case cases[] = {
        // Width 0: every value counts in bin 0, so every score is (nA - nB)^2.
        {"all distances zero", ValueMatrix(5, std::vector<double>(5, 0)), ValueMatrix(7, std::vector<double>(7, 0)), 10,
         ValueMatrix(5, std::vector<double>(7, 4.0))},
        // Width 1: 0 -> bin 0, 1 -> bin 1, the largest value 2 -> the last bin.
        {"largest value lands in the last bin",
         {{0, 1}, {0, 0}},
         {{0, 2, 2}, {0, 1, 2}, {0, 0, 0}},
         2,
         {{1, 1, 5}, {5, 5, 1}}},
        {"one bin", {{0, 1}, {0, 1}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1, {{1, 1, 1}, {1, 1, 1}}},
        // Raw counts: A (1, 1, 1) against B (1, 0, 0), not scaled to a common total.
        {"counts are not scaled", ValueMatrix(3, {0, 1, 2}), {{0}}, 3, {{2}, {2}, {2}}},
    };
    for (const Case& c : cases) {
        ValueMatrix sim;
        ASSERT_TRUE(q_compare_context_histogram(c.A, c.B, c.n_bin, sim)) << c.name;
        EXPECT_EQ(sim, c.expected) << c.name;
    }
}

TEST(ContextCompare, Refusals)
{
    // A valid 6 x 6 matrix for the other side, so that a refusal can only come from the argument
    // under test.
    const ValueMatrix good = sorted_rows(euclidean(scattered(6, 2)));
    struct Case {
        const char* name;
        ValueMatrix A, B;
        int n_bin;
        bool histogram_only;
        const char* err;
    };
    // The cases cover an empty matrix, one that is not square, and a fault that shows only in a
    // later row, so looking at the first row alone would not be enough.
    const Case cases[] = {
        {"A empty", {}, good, 5, false, "ERROR: Invalid input arr_dismatrix_A size! \n"},
        {"A row 0 empty", {{}}, good, 5, false, "ERROR: Invalid input arr_dismatrix_A size! \n"},
        {"A row 0 shorter than the row count",
         {{0, 1}, {1, 0}, {2, 2}},
         good,
         5,
         false,
         "ERROR: Invalid input arr_dismatrix_A size! \n"},
        {"A with a short later row",
         {{0, 1, 2}, {0, 1}, {0, 1, 2}},
         good,
         5,
         false,
         "ERROR: Invalid input arr_dismatrix_A size! \n"},
        {"B not square", good, {{0, 1, 2}}, 5, false, "ERROR: Invalid input arr_dismatrix_B size! \n"},
        {"B with a short later row", good, {{0, 1}, {0}}, 5, false, "ERROR: Invalid input arr_dismatrix_B size! \n"},
        {"no bins", good, good, 0, true, "ERROR: n_bin should > 0! \n"},
        {"negative bins", good, good, -4, true, "ERROR: n_bin should > 0! \n"},
    };
    using Compare = std::function<bool(const ValueMatrix&, const ValueMatrix&, int, ValueMatrix&)>;
    // The lambdas give the three methods one signature, so that the same cases run through each.
    // The first two ignore the number of bins.
    const Compare compares[] = {
        [](const ValueMatrix& a, const ValueMatrix& b, int, ValueMatrix& s) { return q_compare_context_nn(a, b, s); },
        [](const ValueMatrix& a, const ValueMatrix& b, int, ValueMatrix& s) {
            return q_compare_context_linear(a, b, s);
        },
        [](const ValueMatrix& a, const ValueMatrix& b, int n, ValueMatrix& s) {
            return q_compare_context_histogram(a, b, n, s);
        },
    };
    for (size_t f = 0; f < 3; f++) {
        for (const Case& c : cases) {
            // Only the histogram at index 2 receives n_bin; for the other two methods these cases
            // are valid input and would succeed.
            if (c.histogram_only && f != 2) continue;
            // The value 42 shows that a refused call leaves the output alone. Its wrong shape
            // brings no warning either, as the inputs are checked first.
            ValueMatrix sim{{42}};
            Captured r = capture([&] { return compares[f](c.A, c.B, c.n_bin, sim); });
            EXPECT_FALSE(r.ok) << c.name << " method " << f;
            EXPECT_EQ(r.err, c.err) << c.name << " method " << f;
            EXPECT_EQ(sim, (ValueMatrix{{42}})) << c.name << " method " << f;
        }
    }
}

TEST(ContextCompare, OutputShape)
{
    // Five contexts against seven, so the result must have 5 rows of 7 scores and a mix-up of the
    // two sizes would show.
    const ValueMatrix A = sorted_rows(euclidean(scattered(5, 8)));
    const ValueMatrix B = sorted_rows(euclidean(scattered(7, 9)));
    const char* warning = "WARNING: arr_simmatrix is not empty, and has wrong size, original data will be deleted! \n";
    struct Case {
        const char* name;
        ValueMatrix sim;
        const char* err;
    };
    // The matrices are filled with -1 because a score is a sum of squares and cannot be negative;
    // an entry left over would be noticed. The last case has the right number of rows and a
    // correct first row, so the shape test has to look at the later rows.
    const Case cases[] = {
        {"empty", {}, ""},
        {"right shape is reused", ValueMatrix(5, std::vector<double>(7, -1)), ""},
        {"wrong row count", ValueMatrix(4, std::vector<double>(7, -1)), warning},
        {"wrong row length", ValueMatrix(5, std::vector<double>(6, -1)), warning},
        {"short later row", {{1, 1, 1, 1, 1, 1, 1}, {1}, {1}, {1}, {1}}, warning},
    };
    for (const Case& c : cases) {
        // The case is const, and the call needs a matrix it can overwrite.
        ValueMatrix sim = c.sim;
        Captured r = capture([&] { return q_compare_context_histogram(A, B, 4, sim); });
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        ASSERT_EQ(sim.size(), 5u) << c.name;
        for (const auto& row : sim) {
            ASSERT_EQ(row.size(), 7u) << c.name;
            for (double s : row) EXPECT_GE(s, 0.0) << c.name; // every entry overwritten
        }
    }
}

// -------------------------------------------------------------- corrset_seed

struct SeedRun {
    // The outputs start with a recognisable 7, so that a refused run can be told from one that
    // cleared or filled them.
    std::vector<Coord3D_PCM> A_norm{{7, 7, 7}}, B_norm{{7, 7, 7}};
    NEWMAT::Matrix NA, NB;
    ValueMatrix disA{{7}}, disB{{7}}, votes{{7}};
    std::vector<int> match{7};
    Captured result;

    // Runs the whole matching once and keeps its return value and captured text in result. The
    // outputs stay in the members for the test to examine.
    SeedRun(const std::vector<Coord3D_PCM>& A, const std::vector<Coord3D_PCM>& B, int n_method, int K,
            const std::vector<int>& flags, int n_bin)
    {
        // Flags that are not given stay 0, so a test lists only the leading ones. The list must
        // not be longer than kFlagCount, since nothing here checks it.
        int voters[kFlagCount] = {0};
        for (size_t i = 0; i < flags.size(); i++) voters[i] = flags[i];
        result = capture([&] {
            return corrset_seed(A, B, n_method, K, voters, n_bin, A_norm, B_norm, NA, NB, disA, disB, votes, match);
        });
    }
    // The two matrices NA and NB are not looked at. For the points the size is enough: the refused
    // inputs have at least four points, so an array that had been filled would no longer have one
    // entry.
    bool untouched() const
    {
        return A_norm.size() == 1 && B_norm.size() == 1 && disA == ValueMatrix{{7}} && disB == ValueMatrix{{7}} &&
               votes == ValueMatrix{{7}} && match == std::vector<int>{7};
    }
};

// Switches on the first three flags, which are the ones that have a voting method; the third is
// the histogram.
const std::vector<int> kAllVoters{1, 1, 1};

TEST(CorrsetSeed, Refusals)
{
    const auto five = scattered(5, 1), four = scattered(4, 2), six = scattered(6, 3), seven = scattered(7, 4);
    // Index 50 is a valid flag with no method behind it. It gets past the test for at least one
    // voter and so reaches a later failure.
    std::vector<int> only50(51, 0);
    only50[50] = 1;
    struct Case {
        const char* name;
        std::vector<Coord3D_PCM> A, B;
        int n_method, K;
        std::vector<int> flags;
        int n_bin;
        const char* err;
    };
    const char* points = "ERROR: Input array/arrays should have more than 4 points! \n";
    const char* method = "ERROR: n_method shoud be 0:(Euclidian based) or 1:(Geodesic based)! \n";
    const char* k_invalid = "ERROR: K is invalid! \n";
    // In geodesic mode K must lie between 2 and the size of the smaller set: with six and seven
    // points K = 7 is refused whichever set is the smaller. One bin is refused here because the
    // histogram voter is on.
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
        SeedRun run(c.A, c.B, c.n_method, c.K, c.flags, c.n_bin);
        EXPECT_FALSE(run.result.ok) << c.name;
        EXPECT_EQ(run.result.err, c.err) << c.name;
        // No progress line appears, so the arguments are checked before the first step of the
        // work.
        EXPECT_EQ(run.result.out, "") << c.name;
        EXPECT_TRUE(run.untouched()) << c.name;
    }

    // Only flag 50 on: passes the voter test, but nothing votes.
    SeedRun run(six, six, 0, 0, only50, 10);
    // This failure comes late, after the work has begun, so the outputs are changed: the votes
    // have been cleared and each of the six points of A has the entry -1 for no match.
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.err, "ERROR: Input array is null! \nERROR: q_sort2d() return false! \n");
    EXPECT_TRUE(run.votes.empty());
    EXPECT_EQ(run.match, std::vector<int>(6, -1));
}

// The counterpart to the refusals: each case sits at or near a limit and has to pass.
TEST(CorrsetSeed, Acceptances)
{
    const auto five = scattered(5, 1), six = scattered(6, 3), seven = scattered(7, 4);
    struct Case {
        const char* name;
        std::vector<Coord3D_PCM> A, B;
        int n_method, K;
        std::vector<int> flags;
        int n_bin;
    };
    // Five points is the smallest set allowed, K = 2 and K = |A| are the ends of the range, and
    // two bins is the least the histogram takes. The Euclidean mode accepts K = 0 because it does
    // not use K.
    const Case cases[] = {
        {"five points each", five, five, 0, 0, kAllVoters, 10},
        {"Euclidean ignores K", six, seven, 0, 0, kAllVoters, 10},
        {"geodesic K = |A| <= |B|", six, seven, 1, 6, kAllVoters, 10},
        {"geodesic K = 2", seven, six, 1, 2, kAllVoters, 10},
        {"one bin without the histogram voter", six, seven, 0, 0, {1, 1, 0}, 1},
        {"histogram voter alone", six, seven, 0, 0, {0, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        SeedRun run(c.A, c.B, c.n_method, c.K, c.flags, c.n_bin);
        EXPECT_TRUE(run.result.ok) << c.name;
        // The outputs were filled beforehand, and the distance and comparison functions warn about
        // such content. That no warning appears means the old values are cleared before those
        // functions run.
        EXPECT_EQ(run.result.err, "") << c.name;
        EXPECT_EQ(run.match.size(), c.A.size()) << c.name;
        EXPECT_EQ(run.votes.size(), c.A.size()) << c.name;
        EXPECT_EQ(run.votes[0].size(), c.B.size()) << c.name;
    }
}

TEST(CorrsetSeed, ProgressLinesAndOutputs)
{
    // Sets of different size, so that rows and columns cannot be confused in the checks below.
    const auto A = scattered(8, 21), B = scattered(9, 22);
    SeedRun run(A, B, 0, 0, kAllVoters, 10);
    ASSERT_TRUE(run.result.ok);
    // Step 3 is missing because rescaling belongs to the geodesic mode; the numbering jumps from 2
    // to 4.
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

    // The normalisation is repeated here on its own, which gives the values that the matching must
    // hand back.
    std::vector<Coord3D_PCM> A_norm, B_norm;
    NEWMAT::Matrix NA, NB;
    ASSERT_TRUE(q_normalize_points(A, A_norm, NA));
    ASSERT_TRUE(q_normalize_points(B, B_norm, NB));
    ASSERT_EQ(run.A_norm.size(), A.size());
    for (size_t i = 0; i < A.size(); i++) EXPECT_EQ(run.A_norm[i].x, A_norm[i].x);
    // NEWMAT counts from 1, so this is the fourth entry of the first row.
    EXPECT_EQ(run.NB(1, 4), NB(1, 4));
    // The distance matrices come back unsorted.
    EXPECT_EQ(run.disA, euclidean(A_norm));
    // Holds although the progress lines mention sorting: the matrices handed back still have one
    // column for each point.
    EXPECT_EQ(run.disB, euclidean(B_norm));
    // Three voters: each hands out 2 x 15 votes per row of A and per column of B.
    double total = 0;
    for (const auto& row : run.votes)
        for (double v : row) total += v;
    // There are 8 rows and 9 columns, and the total is 3 * 15 * 17 = 765. The votes are whole
    // numbers, so their sum in double is exact and can be compared without a tolerance.
    EXPECT_EQ(total, 3.0 * 15 * (8 + 9));
}

TEST(CorrsetSeed, GeodesicRescaleOfScaledCopy)
{
    const auto A = scattered(10, 31);
    std::vector<Coord3D_PCM> B = A;
    for (Coord3D_PCM& p : B) {
        // B is A enlarged twice and shifted. Normalisation removes both changes, which is why the
        // factor expected below is 1.000000 and not 0.5.
        p.x = 2 * p.x + 5;
        p.y = 2 * p.y;
        p.z = 2 * p.z - 1;
    }
    // A single voter is enough, since the shapes agree. K = 4 is within the limit for ten points.
    SeedRun run(A, B, 1, 4, {1, 0, 0}, 10);
    ASSERT_TRUE(run.result.ok);
    // One search text that runs from step 2 to the start of step 4 also checks that the rescaling
    // comes between the two.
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
    // Point i of B was made from point i of A, so a correct matching gives each index itself.
    EXPECT_EQ(run.match, identity);
}

TEST(CorrsetSeed, OnlyAUniqueTopVoteMatches)
{
    // Identical sets: point i is best for itself in every voter.
    const auto A = scattered(12, 41);
    // A set matched with itself scores 0 for each point against its own copy.
    SeedRun same_set(A, A, 0, 0, kAllVoters, 10);
    ASSERT_TRUE(same_set.result.ok);
    for (size_t i = 0; i < A.size(); i++) EXPECT_EQ(same_set.match[i], static_cast<int>(i));

    // Cube corners: every context is the same, every score 0. Equal scores rank
    // in index order, so column 0 wins every row: an unresolved multi-match.
    std::vector<Coord3D_PCM> cube;
    // The three lowest bits of i are the coordinates: i = 5, binary 101, gives the corner (1, 0,
    // 1).
    for (int i = 0; i < 8; i++) cube.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    SeedRun ties(cube, cube, 0, 0, kAllVoters, 10);
    ASSERT_TRUE(ties.result.ok);
    // Nothing keeps two points of A from naming the same point of B: here all eight rows hold the
    // entry 0.
    EXPECT_EQ(ties.match, std::vector<int>(8, 0));

    // Unrelated sets: the rule holds row by row.
    SeedRun mixed(scattered(9, 51), scattered(14, 52), 0, 0, kAllVoters, 10);
    ASSERT_TRUE(mixed.result.ok);
    int ties_seen = 0;
    for (size_t i = 0; i < mixed.votes.size(); i++) {
        const std::vector<double>& row = mixed.votes[i];
        // Votes are not negative, so starting from -1 makes the first column count even when it
        // has no votes.
        double best = -1, second = -1;
        int best_j = -1;
        for (size_t j = 0; j < row.size(); j++) {
            // The comparison is strict, so a repeat of the best value goes to the second branch.
            // For 3, 5, 5 the best ends as 5 and the second as 5 too, which marks a tie.
            if (row[j] > best) {
                second = best;
                best = row[j];
                best_j = static_cast<int>(j);
            } else if (row[j] > second) {
                second = row[j];
            }
        }
        // The best column counts only when it has more votes than the runner-up; a shared first
        // place must give -1.
        EXPECT_EQ(mixed.match[i], best > second ? best_j : -1) << "row " << i;
        ties_seen += best > second ? 0 : 1;
    }
    // Whether both outcomes occur depends on the seeds and sizes chosen above; other values could
    // give a set without ties, or only ties, and fail here.
    EXPECT_GT(ties_seen, 0); // both branches of the rule are exercised
    EXPECT_LT(ties_seen, static_cast<int>(mixed.votes.size()));
}

} // namespace
