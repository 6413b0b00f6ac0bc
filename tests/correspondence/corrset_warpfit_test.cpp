// Affine fit, inverse-projection error, RANSAC search and the two affine
// re-matchings.
#include "correspondence/corrset_warpfit.h"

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

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Error text is compared whole in these tests, so the space before the newline counts as part of
// the expected output.
const char kInvalid[] = "ERROR: Invalid input parameters! \n";

using testkit::capture;
using testkit::Captured;

// Sets TREEPAIR_SEED for the life of the object.
struct SeedEnv {
    // The third argument makes setenv replace a value that is already there, so the test's own
    // seed wins over one inherited from the shell.
    explicit SeedEnv(const char* value) { setenv("TREEPAIR_SEED", value, 1); }
    // The variable is removed, not set back to an earlier value. Two of these objects must
    // therefore not overlap in lifetime: the end of the inner one would leave the outer one
    // without its seed.
    ~SeedEnv() { unsetenv("TREEPAIR_SEED"); }
};

// Rows 1 to 3 of a homogeneous affine map.
struct Affine {
    // Indexed from 0 as m[row][column], with the translation in column 3. The fourth row (0, 0, 0,
    // 1) is implied, so expect_matrix_is checks it separately.
    double m[3][4];
};

// The three maps are invertible; kShear, for example, has determinant 1.078. Moved points
// therefore still span space and the fit has one answer to recover.
const Affine kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
// Rotation of 30 degrees about z, scaled 1.2, 0.9, 1.1 per axis, moved.
const Affine kRotScaleMove = {{{1.2 * 0.8660254037844386, -0.9 * 0.5, 0, 12.5},
                               {1.2 * 0.5, 0.9 * 0.8660254037844386, 0, -3.25},
                               {0, 0, 1.1, 40}}};
// All three axes are mixed and the matrix is not symmetric, so a fit that returned the transpose
// would not pass as this map.
const Affine kShear = {{{1, 0.3, -0.2, 1}, {0.1, 1, 0.25, 2}, {0, -0.4, 1, 3}}};

// Plain matrix times point plus translation, worked out without NEWMAT so that the expected values
// do not depend on the library under the fit. kShear, for example, sends (2, -5, 9) to (-0.3,
// -0.55, 14).
Coord3D_PCM apply(const Affine& a, const Coord3D_PCM& p)
{
    return {a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
            a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
            a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]};
}

// Order is kept: out[i] is the image of pts[i]. The fit tests rely on this, because they pass both
// lists as pairs joined by index.
std::vector<Coord3D_PCM> apply(const Affine& a, const std::vector<Coord3D_PCM>& pts)
{
    std::vector<Coord3D_PCM> out;
    for (const Coord3D_PCM& p : pts) out.push_back(apply(a, p));
    return out;
}

// Points not all in one plane.
const std::vector<Coord3D_PCM> kSpread = {{0, 0, 0},  {10, 1, 2},  {-3, 8, 1},  {2, -5, 9},
                                          {7, 7, -4}, {-6, -2, 5}, {4, 11, 13}, {-9, 6, -7}};

// The size is asserted first because the element reads below need a 4x4 matrix. A failed ASSERT
// leaves only this helper, and the calling test carries on.
void expect_matrix_is(const NEWMAT::Matrix& T, const Affine& a, double tol)
{
    ASSERT_EQ(T.Nrows(), 4);
    ASSERT_EQ(T.Ncols(), 4);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) EXPECT_NEAR(T(r + 1, c + 1), a.m[r][c], tol) << "element " << r + 1 << "," << c + 1;
    EXPECT_EQ(T(4, 1), 0);
    EXPECT_EQ(T(4, 2), 0);
    EXPECT_EQ(T(4, 3), 0);
    EXPECT_NEAR(T(4, 4), 1, 1e-12);
}

// Assigning a scalar to a NEWMAT matrix sets every element. Tests fill with 7 before a call and
// look for 7 afterwards, which shows that the call wrote nothing to its output.
NEWMAT::Matrix filled(double v)
{
    NEWMAT::Matrix m(4, 4);
    m = v;
    return m;
}

// The comparison is exact, with no tolerance. A NaN element equals nothing and so gives false; a
// matrix without elements gives true.
bool all_equal(const NEWMAT::Matrix& m, double v)
{
    for (int r = 1; r <= m.Nrows(); r++)
        for (int c = 1; c <= m.Ncols(); c++)
            if (!(m(r, c) == v)) return false;
    return true;
}

// ---------------------------------------------------------------- the fit

TEST(AffineFit, RecoversExactMapsFromFiveOrMorePairs)
{
    // Each pair gives three equations, so five pairs give 15, enough for the 13 unknowns named in
    // the refusal test below. The targets are computed from the sources without noise, which is
    // why a tolerance of 1e-9 can be asked for.
    const struct {
        const char* name;
        Affine map;
        size_t n_pairs;
    } cases[] = {
        {"identity, five pairs", kIdentity, 5},
        {"rotation, anisotropic scale, translation, five pairs", kRotScaleMove, 5},
        {"shear, eight pairs", kShear, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is cast to a signed type because iterator offsets are signed.
        const std::vector<Coord3D_PCM> src(kSpread.begin(), kSpread.begin() + static_cast<long>(c.n_pairs));
        NEWMAT::Matrix T(2, 2); // resized by the fit
        Captured r = capture([&] { return q_affine_compute_affinmatrix_3D(src, apply(c.map, src), T); });
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_matrix_is(T, c.map, 1e-9);
    }
}

TEST(AffineFit, RefusesFourOrFewerPairsAndUnequalSides)
{
    const std::vector<Coord3D_PCM> five(kSpread.begin(), kSpread.begin() + 5);
    const std::vector<Coord3D_PCM> four(kSpread.begin(), kSpread.begin() + 4);
    const std::vector<Coord3D_PCM> three(kSpread.begin(), kSpread.begin() + 3);
    const std::vector<Coord3D_PCM> six(kSpread.begin(), kSpread.begin() + 6);
    const struct {
        const char* name;
        std::vector<Coord3D_PCM> src, tar;
    } cases[] = {
        {"three pairs", three, three},
        {"four pairs: 12 equations for 13 unknowns", four, four},
        {"five sources, six targets", five, six},
        {"no pairs", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix T = filled(7);
        Captured r = capture([&] { return q_affine_compute_affinmatrix_3D(c.src, c.tar, T); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, kInvalid);
        EXPECT_TRUE(all_equal(T, 7)) << "output must stay untouched";
    }
}

// A degenerate sample is not a failure of the call: it returns true, prints its message to
// standard output and sets the matrix to zero. Callers that test only the return value would take
// the zero matrix for a fit. The RANSAC tests below check that such samples are skipped.
TEST(AffineFit, DegenerateSampleGivesZeroMatrix)
{
    const std::vector<Coord3D_PCM> five(kSpread.begin(), kSpread.begin() + 5);
    const std::vector<Coord3D_PCM> same_point(5, Coord3D_PCM{1, 2, 3});
    std::vector<Coord3D_PCM> with_nan = five;
    with_nan[2].y = kNaN;
    const struct {
        const char* name;
        std::vector<Coord3D_PCM> src, tar;
    } cases[] = {
        {"coincident sources", same_point, five},
        {"coincident targets", five, same_point},
        {"a NaN source", with_nan, five},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix T = filled(7);
        Captured r = capture([&] { return q_affine_compute_affinmatrix_3D(c.src, c.tar, T); });
        // This differs from a refused input, which returns false, writes to standard error and
        // leaves the matrix at 7.
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.out, "Degenerate singular values in SVD! \n");
        EXPECT_TRUE(all_equal(T, 0));
    }
}

// ---------------------------------------------------------- the error table

TEST(InvpErr, TableAndTotalOfNearestDistances)
{
    const std::vector<Coord3D_PCM> A = {{0, 0, 0}, {3, 4, 0}};
    const std::vector<Coord3D_PCM> B = {{0, 0, 0}, {1, 0, 0}, {5, 5, 5}};
    NEWMAT::Matrix T(4, 4);
    T = 0.0;
    T(1, 1) = T(2, 2) = T(3, 3) = T(4, 4) = 1;
    T(1, 4) = 1; // B moved by +1 in x: (1,0,0), (2,0,0), (6,5,5)
    // The table and the total start with stale values, so the checks also show that both are
    // replaced and not added to.
    ValueMatrix table = {{99}};
    double total = -1;
    ASSERT_TRUE(q_affine_compute_invp_err(A, B, T, table, total));
    ASSERT_EQ(table.size(), 2u);
    ASSERT_EQ(table[0].size(), 3u);
    EXPECT_DOUBLE_EQ(table[0][0], 1);
    EXPECT_DOUBLE_EQ(table[0][1], 2);
    EXPECT_DOUBLE_EQ(table[0][2], std::sqrt(36.0 + 25 + 25));
    EXPECT_DOUBLE_EQ(table[1][0], std::sqrt(20.0));
    EXPECT_DOUBLE_EQ(table[1][1], std::sqrt(17.0));
    EXPECT_DOUBLE_EQ(table[1][2], std::sqrt(9.0 + 1 + 25));
    EXPECT_DOUBLE_EQ(total, 1 + std::sqrt(17.0));
}

// With NaN or infinite elements each moved point is NaN or infinite, and so is each distance.
// Neither compares less than the running minimum, which keeps its start value for all six points
// of A. The call still returns true, so the huge total is the sign that the transform is unusable.
TEST(InvpErr, NonFiniteTransformLeavesEveryMinimumAt1e38)
{
    const std::vector<Coord3D_PCM> A(kSpread.begin(), kSpread.begin() + 6);
    for (double v : {kNaN, kInf}) {
        SCOPED_TRACE(v);
        ValueMatrix table;
        double total = 0;
        ASSERT_TRUE(q_affine_compute_invp_err(A, kSpread, filled(v), table, total));
        double expected = 0;
        // The start value is added six times, not multiplied by six, because the comparison is
        // exact and the two ways may round differently.
        for (int i = 0; i < 6; i++) expected += kRunningMinStart;
        EXPECT_EQ(total, expected);
    }
}

TEST(InvpErr, RefusesEmptySetsAndNon4x4Transforms)
{
    const std::vector<Coord3D_PCM> A(kSpread.begin(), kSpread.begin() + 3);
    const struct {
        const char* name;
        std::vector<Coord3D_PCM> a, b;
        int rows, cols;
        const char* err;
    } cases[] = {
        {"empty A", {}, A, 4, 4, kInvalid},
        {"empty B", A, {}, 4, 4, kInvalid},
        {"3x4 transform", A, A, 3, 4, "ERROR: Input affine matrix is invalid! \n"},
        {"4x3 transform", A, A, 4, 3, "ERROR: Input affine matrix is invalid! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix T(c.rows, c.cols);
        T = 1.0;
        ValueMatrix table;
        double total = 0;
        Captured r = capture([&] { return q_affine_compute_invp_err(c.a, c.b, T, table, total); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

// ------------------------------------------------------------------ RANSAC

// Progress text of n iterations in which nothing is accepted.
std::string progress_only(int n)
{
    std::string s;
    char buf[16];
    for (int it = 0; it < n; it++) {
        if (it % 50 == 0) s += "\n\t";
        if (it % 5 == 0) {
            snprintf(buf, sizeof buf, "%4d,", it);
            s += buf;
        }
    }
    return s + "\n";
}

// A = map(B) pair for pair; A[i] belongs to B[match[i]].
struct RansacCase {
    std::vector<Coord3D_PCM> A, B;
    std::vector<int> match;
};

// The permutation has no entry equal to its own index, so code that paired A[i] with B[i] would be
// wrong for every point. A[0], for example, is the image of B[3]. The fit expected from a search
// is the map from B to A, not its inverse.
RansacCase exact_case(const Affine& map)
{
    RansacCase c;
    c.B = kSpread;
    c.match = {3, 0, 7, 1, 6, 2, 5, 4};
    for (int m : c.match) c.A.push_back(apply(map, c.B[static_cast<size_t>(m)]));
    return c;
}

TEST(Ransac, RecoversExactMap)
{
    const SeedEnv seed("1");
    const struct {
        const char* name;
        int n_unmatched;
        int sample;
    } cases[] = {
        {"samples of 5 among 8 pairs", 0, 5},
        {"sample size equal to the matched count: every sample holds all pairs", 2, 6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RansacCase c = exact_case(kRotScaleMove);
        // Unmatches entries 1 and then 3. With two removed, six pairs are left, which equals the
        // sample size of that case.
        for (int u = 0; u < k.n_unmatched; u++) c.match[static_cast<size_t>(2 * u + 1)] = -1;
        NEWMAT::Matrix T(1, 1);
        Captured r = capture([&] { return q_affine_estimate_affinmatrix_RANSAC(c.A, c.B, c.match, 20, k.sample, T); });
        EXPECT_TRUE(r.ok) << r.err;
        // Acceptance is expected in iteration 0 already: the data are exact, so the first usable
        // sample gives the map with an error near zero.
        EXPECT_NE(r.out.find("\n\t(   0). err_invp_min="), std::string::npos) << r.out;
        expect_matrix_is(T, kRotScaleMove, 1e-8);
    }
}

TEST(Ransac, MatchedPairCountMustReachSampleSize)
{
    const SeedEnv seed("1");
    const struct {
        int n_matched;
        bool ok;
    } cases[] = {{5, true}, {4, false}, {0, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.n_matched);
        RansacCase c = exact_case(kShear);
        // Keeps the first n_matched partners. The other A points stay in the set unmatched; with
        // five kept, each sample has to take all of them.
        for (size_t i = static_cast<size_t>(k.n_matched); i < c.match.size(); i++) c.match[i] = -1;
        NEWMAT::Matrix T = filled(7);
        Captured r = capture([&] { return q_affine_estimate_affinmatrix_RANSAC(c.A, c.B, c.match, 3, 5, T); });
        EXPECT_EQ(r.ok, k.ok);
        if (k.ok) {
            expect_matrix_is(T, kShear, 1e-8);
        } else {
            EXPECT_EQ(r.err, "ERROR: No enough valid initial matched pairs! \n");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Ransac, RefusesInvalidInput)
{
    const RansacCase good = exact_case(kIdentity);
    const struct {
        const char* name;
        std::vector<Coord3D_PCM> A, B;
        std::vector<int> match;
        int iters, sample;
        std::string err;
    } cases[] = {
        {"empty A", {}, good.B, good.match, 10, 5, kInvalid},
        {"empty B", good.A, {}, good.match, 10, 5, kInvalid},
        {"empty match", good.A, good.B, {}, 10, 5, kInvalid},
        {"sample size 3", good.A, good.B, good.match, 10, 3, kInvalid},
        {"no iterations", good.A, good.B, good.match, 0, 5, kInvalid},
        {"partner outside B", good.A, good.B, {0, 1, 2, 3, 4, 5, 6, 8}, 10, 5, kInvalid},
        {"partner below -1", good.A, good.B, {0, 1, 2, 3, 4, 5, 6, -2}, 10, 5, kInvalid},
        {"match shorter than A", good.A, good.B, {0, 1, 2, 3, 4, 5, 6}, 10, 5, kInvalid},
        {"sample size 4 reaches the fit, which refuses four pairs", good.A, good.B, good.match, 10, 4,
         std::string(kInvalid) + "ERROR: q_compute_affinmatrix3D() return false! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix T = filled(7);
        Captured r =
            capture([&] { return q_affine_estimate_affinmatrix_RANSAC(c.A, c.B, c.match, c.iters, c.sample, T); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

// No seed is set because the result must not depend on the samples drawn. The text also relies on
// no sample being degenerate, since that would add a message to standard output. The NaN point is
// unmatched, so it cannot enter a sample and affects only the score.
TEST(Ransac, ProgressLayoutOf2000IterationsWhenNothingIsAccepted)
{
    // An unmatched A point at NaN keeps every total at 1e38 or more, so no fit
    // is ever accepted and the output keeps what the caller put in.
    RansacCase c = exact_case(kShear);
    c.A.push_back({kNaN, 0, 0});
    c.match.push_back(-1);
    NEWMAT::Matrix T = filled(7);
    Captured r = capture([&] { return q_affine_estimate_affinmatrix_RANSAC(c.A, c.B, c.match, 2000, 5, T); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, progress_only(2000));
    EXPECT_TRUE(all_equal(T, 7));
}

TEST(Ransac, DegenerateFitsAreSkippedUnscored)
{
    const SeedEnv seed("3");
    // Partner of A[0] is NaN: every sample that holds it is degenerate and
    // skipped; the others still find the map.
    RansacCase c = exact_case(kRotScaleMove);
    // Of the 56 ways to take five of eight pairs, 35 hold this pair and 21 do not, so 200
    // iterations meet both kinds. In the scoring a NaN distance never becomes the minimum, so A[0]
    // falls back to its nearest finite point and the total stays usable.
    c.B[static_cast<size_t>(c.match[0])] = {kNaN, kNaN, kNaN};
    NEWMAT::Matrix T(4, 4);
    Captured r = capture([&] { return q_affine_estimate_affinmatrix_RANSAC(c.A, c.B, c.match, 200, 5, T); });
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.out.find("Degenerate singular values in SVD! \n"), std::string::npos);
    expect_matrix_is(T, kRotScaleMove, 1e-8);

    // Every partner at one point: all samples degenerate, nothing accepted.
    RansacCase d = exact_case(kRotScaleMove);
    for (Coord3D_PCM& b : d.B) b = {1, 1, 1};
    NEWMAT::Matrix U = filled(7);
    Captured s = capture([&] { return q_affine_estimate_affinmatrix_RANSAC(d.A, d.B, d.match, 10, 5, U); });
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.out.find("err_invp_min"), std::string::npos);
    // With nothing accepted the call still returns true and leaves the caller's matrix as it was,
    // so success alone does not mean that a transform was found.
    EXPECT_TRUE(all_equal(U, 7));
}

TEST(Ransac, SeedFromEnvironmentOrClock)
{
    const struct {
        const char* value; // nullptr: unset
        bool from_env;
        unsigned int seed;
    } cases[] = {
        {"1", true, 1u},   {"  42 ", true, 42u}, {"-3", true, static_cast<unsigned int>(-3)}, {"", false, 0},
        {"abc", false, 0}, {"12x", false, 0},    {"99999999999999999999", false, 0},          {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr)
            setenv("TREEPAIR_SEED", c.value, 1);
        else
            unsetenv("TREEPAIR_SEED");
        // The clock is read on both sides of the call because the second may change in between;
        // the seed must lie within the two readings.
        const unsigned int before = static_cast<unsigned int>(time(nullptr));
        const unsigned int got = q_ransac_seed();
        const unsigned int after = static_cast<unsigned int>(time(nullptr));
        if (c.from_env)
            EXPECT_EQ(got, c.seed);
        else
            EXPECT_TRUE(got >= before && got <= after) << got;
    }
    // The loop sets the variable directly, as one case needs it unset, so it is cleared here for
    // the tests that follow.
    unsetenv("TREEPAIR_SEED");
}

TEST(Ransac, SameSeedSameSearch)
{
    const SeedEnv seed("7");
    // Jittered targets, so that different samples give different fits.
    RansacCase c = exact_case(kShear);
    // Moves x by 0, 0.02, 0.04, 0.01, 0.03, 0, 0.02 and 0.04. No single affine map fits these
    // targets exactly, so a different series of samples would show in the output.
    for (size_t i = 0; i < c.A.size(); i++) c.A[i].x += 0.01 * static_cast<double>((i * 7) % 5);
    NEWMAT::Matrix T1(4, 4), T2(4, 4);
    Captured r1 = capture([&] { return q_affine_estimate_affinmatrix_RANSAC(c.A, c.B, c.match, 60, 5, T1); });
    Captured r2 = capture([&] { return q_affine_estimate_affinmatrix_RANSAC(c.A, c.B, c.match, 60, 5, T2); });
    ASSERT_TRUE(r1.ok && r2.ok);
    // Both searches run in one process, so equal text and bit-equal matrices require the second
    // call to start again from the seed and not continue the first call's random sequence.
    EXPECT_EQ(r1.out, r2.out);
    for (int i = 1; i <= 4; i++)
        for (int j = 1; j <= 4; j++) EXPECT_EQ(T1(i, j), T2(i, j));
}

// ------------------------------------------------------- corrset_warpfit

ValueMatrix zero_votes(size_t rows, size_t cols)
{
    return ValueMatrix(rows, std::vector<double>(cols, 0.0));
}

TEST(Warpfit, MultiMatchedPairsLeaveTheSearchButComeBack)
{
    const SeedEnv seed("1");
    RansacCase c = exact_case(kRotScaleMove);
    // A[6] and A[7] both name B[5] (A[7]'s true partner is B[4]); the five
    // pairs left are exact, and every sample holds all of them.
    c.match = {3, 0, 7, 1, 6, -1, 5, 5};
    ValueMatrix votes = zero_votes(c.A.size(), c.B.size());
    std::vector<double> cost = {1, 2};
    std::vector<int> out;
    NEWMAT::Matrix T(2, 2);
    Captured r = capture([&] { return corrset_warpfit(c.match, c.A, c.B, votes, 30, 5, 10, cost, T, out); });
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(out, c.match);
    // The two old costs are gone: the call empties the list and does not append to it.
    EXPECT_TRUE(cost.empty());
    expect_matrix_is(T, kRotScaleMove, 1e-8);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(r.out.rfind("\t1. kill all multi-matched pairs before running RANSAC! \n\t>>2 pairs got killed!\n"
                          "\t2. find the best affine matrix based on initial matching result using RANSAC \n",
                          0),
              0u)
        << r.out;
}

TEST(Warpfit, TooFewSurvivingPairs)
{
    RansacCase c = exact_case(kIdentity);
    // Six entries have a partner, but the two that share B[5] are dropped, leaving four for a
    // sample size of five.
    c.match = {3, 0, 7, 1, -1, -1, 5, 5};
    ValueMatrix votes = zero_votes(c.A.size(), c.B.size());
    std::vector<double> cost;
    std::vector<int> out;
    NEWMAT::Matrix T(4, 4);
    Captured r = capture([&] { return corrset_warpfit(c.match, c.A, c.B, votes, 30, 5, 10, cost, T, out); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: No enough valid initial matched pairs! \n"
                     "ERROR: q_compute_affinmatrix_from_initialmatch() return false! \n");
    // On this failure the output match has already been written and holds the reduced list, with
    // -1 at entries 6 and 7. Refused arguments, in the next test, leave the outputs untouched.
    EXPECT_EQ(out, (std::vector<int>{3, 0, 7, 1, -1, -1, -1, -1}));
}

TEST(Warpfit, RefusesInvalidInputWithOutputsUntouched)
{
    const RansacCase c = exact_case(kIdentity);
    const size_t nA = c.A.size(), nB = c.B.size();
    const struct {
        const char* name;
        std::vector<int> match;
        ValueMatrix votes;
        int iters, sample, weight;
    } cases[] = {
        {"seventh argument 0", c.match, zero_votes(nA, nB), 30, 5, 0},
        {"sample size 3", c.match, zero_votes(nA, nB), 30, 3, 10},
        {"no iterations", c.match, zero_votes(nA, nB), 0, 5, 10},
        {"vote matrix with a row too few", c.match, zero_votes(nA - 1, nB), 30, 5, 10},
        {"vote matrix rows too short", c.match, zero_votes(nA, nB - 1), 30, 5, 10},
        {"empty vote matrix", c.match, {}, 30, 5, 10},
        {"empty initial match", {}, zero_votes(nA, nB), 30, 5, 10},
        {"initial match of another length", {0, 1}, zero_votes(nA, nB), 30, 5, 10},
        {"partner outside B", {0, 1, 2, 3, 4, 5, 6, 99}, zero_votes(nA, nB), 30, 5, 10},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ValueMatrix votes = k.votes;
        // The cost, the match and the matrix start with marker values, so any write made before
        // the arguments are checked would be seen.
        std::vector<double> cost = {4};
        std::vector<int> out = {9};
        NEWMAT::Matrix T = filled(7);
        Captured r = capture(
            [&] { return corrset_warpfit(k.match, c.A, c.B, votes, k.iters, k.sample, k.weight, cost, T, out); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, kInvalid);
        EXPECT_EQ(out, std::vector<int>{9});
        EXPECT_EQ(cost, std::vector<double>{4});
        EXPECT_TRUE(all_equal(T, 7));
    }
}

// -------------------------------------------- re-matching by invp voting

TEST(InvpVoting, RefusesInvalidInput)
{
    const std::vector<Coord3D_PCM> A(kSpread.begin(), kSpread.begin() + 6);
    const std::vector<Coord3D_PCM> four(kSpread.begin(), kSpread.begin() + 4);
    const NEWMAT::Matrix I4 = filled(0);
    const struct {
        const char* name;
        std::vector<Coord3D_PCM> a, b;
        int weight;
        ValueMatrix votes;
        size_t match_size;
        int t_rows;
        const char* err;
    } cases[] = {
        {"first set of 4", four, A, 1, zero_votes(4, 6), 4, 4, kInvalid},
        {"second set of 4", A, four, 1, zero_votes(6, 4), 6, 4, kInvalid},
        {"vote rows", A, A, 1, zero_votes(5, 6), 6, 4, kInvalid},
        {"vote row length", A, A, 1, zero_votes(6, 5), 6, 4, kInvalid},
        {"match size", A, A, 1, zero_votes(6, 6), 5, 4, kInvalid},
        {"transform 3x3", A, A, 1, zero_votes(6, 6), 6, 3, kInvalid},
        {"negative weight", A, A, -1, zero_votes(6, 6), 6, 4, "ERROR: n_affineweight should >= 0! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call sorts the vote rows in place, so it works on a copy of the table entry, which
        // is const.
        ValueMatrix votes = c.votes;
        std::vector<int> match(c.match_size, 0);
        std::vector<double> cost;
        NEWMAT::Matrix T(c.t_rows, c.t_rows);
        T = 0.0;
        Captured r = capture(
            [&] { return q_affine_refineaffinematching_disA2Binvp_voting(c.a, c.b, c.weight, votes, match, cost, T); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

NEWMAT::Matrix identity4()
{
    NEWMAT::Matrix I(4, 4);
    I = 0.0;
    I(1, 1) = I(2, 2) = I(3, 3) = I(4, 4) = 1;
    return I;
}

TEST(InvpVoting, TiedTopVotesAreNeverChosen)
{
    // Weight 0 and zero base votes: every row ties, pass 0 chooses nothing
    // and the loop ends there.
    const std::vector<Coord3D_PCM> A(kSpread.begin(), kSpread.begin() + 6);
    ValueMatrix votes = zero_votes(6, 8);
    std::vector<int> match(6, 3);
    std::vector<double> cost = {5};
    const NEWMAT::Matrix I = identity4();
    Captured r =
        capture([&] { return q_affine_refineaffinematching_disA2Binvp_voting(A, kSpread, 0, votes, match, cost, I); });
    // A cost list that is not empty brings a warning on standard error but is no failure; the old
    // value is cleared and the call goes on.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "WARNING: Input arr_B2Acost is not empty, original data will be cleared!\n");
    EXPECT_EQ(r.out.rfind("\t(  0).   0 pairs obtained:\tcur_invp_err=", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    // A row without a clear winner is reported as -1 in the match and -1.0 in the cost, replacing
    // the 3 each entry started with.
    EXPECT_EQ(match, std::vector<int>(6, -1));
    EXPECT_EQ(cost, std::vector<double>(6, -1.0));
}

TEST(InvpVoting, WeightZeroChoosesFromTheBaseRankingEveryPass)
{
    // B = map(A) with B[i] the partner of A[i]; base votes favour the true
    // partner, more strongly for lower rows.
    const size_t n = kSpread.size();
    const std::vector<Coord3D_PCM> A = kSpread;
    const std::vector<Coord3D_PCM> B = apply(kShear, A);
    ValueMatrix votes = zero_votes(n, n);
    // The votes are 100, 99 and so on down to 93, all different, which gives the rows a strict
    // order. Every other entry is 0, so no row has a tie at the top.
    for (size_t i = 0; i < n; i++) votes[i][i] = 100.0 - static_cast<double>(i);
    std::vector<int> match(n, 0);
    std::vector<double> cost;
    // The identity is far from the true map, but with weight 0 the distances add nothing to the
    // votes and the true partners still win.
    const NEWMAT::Matrix I = identity4();
    Captured r =
        capture([&] { return q_affine_refineaffinematching_disA2Binvp_voting(A, B, 0, votes, match, cost, I); });
    ASSERT_TRUE(r.ok);
    // Passes choose 5, 6, 7, 8 pairs; the last reaches |A| and ends the loop.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    EXPECT_NE(r.out.find("\t(  0).   5 pairs obtained:"), std::string::npos);
    EXPECT_NE(r.out.find("\t(  3).   8 pairs obtained:"), std::string::npos);
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(match[i], static_cast<int>(i));
        EXPECT_EQ(cost[i], 100.0 - static_cast<double>(i));
        // Row 3 goes in with 97 in column 3 and comes back with 97 in column 0. After the call a
        // column of votes no longer names a point of B; the match has to be used for that.
        EXPECT_EQ(votes[i][0], 100.0 - static_cast<double>(i)) << "rows come back sorted";
    }
    EXPECT_TRUE(all_equal(I - identity4(), 0)) << "the starting transform is not changed";
}

} // namespace
