// The fast inverse-projection total and the fast RANSAC search against their
// straightforward versions: the table-based total and the one-by-one search.
// Every comparison is exact (bit patterns, printed bytes).
#include "correspondence/corrset_warpfit.h"
#include "tests/oracles/warpfit_oracles.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

uint64_t bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

using testkit::capture;
using testkit::Captured;

NEWMAT::Matrix matrix_of(const double (&rows)[3][4])
{
    NEWMAT::Matrix fit(4, 4);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) fit(r + 1, c + 1) = rows[r][c];
    fit(4, 1) = 0;
    fit(4, 2) = 0;
    fit(4, 3) = 0;
    fit(4, 4) = 1;
    return fit;
}

// Random points with the oddities that the rule of the running minimum must
// survive: repeated points, points on an integer grid (exact distance ties),
// NaN, infinities, huge values whose squares overflow, tiny values.
std::vector<morph::MatchPoint> random_points(std::mt19937& rng, size_t n, double p_odd)
{
    std::uniform_real_distribution<double> u(-10, 10), pick(0, 1);
    std::uniform_int_distribution<int> grid(-3, 3), kind(0, 8);
    const double odd_values[] = {kNaN, kInf, -kInf, 1e200, -1e200, 1.7e308, 1e-310, -0.0, 1e19};
    std::vector<morph::MatchPoint> pts;
    for (size_t i = 0; i < n; i++) {
        morph::MatchPoint p;
        if (!pts.empty() && pick(rng) < 0.1) {
            p = pts[std::uniform_int_distribution<size_t>(0, pts.size() - 1)(rng)];
        } else if (pick(rng) < 0.3) {
            p = {double(grid(rng)), double(grid(rng)), double(grid(rng))};
        } else {
            p = {u(rng), u(rng), u(rng)};
        }
        double* c[3] = {&p.x, &p.y, &p.z};
        for (double* v : c)
            if (pick(rng) < p_odd) *v = odd_values[kind(rng)];
        pts.push_back(p);
    }
    return pts;
}

NEWMAT::Matrix random_transform(std::mt19937& rng, int kind)
{
    std::uniform_real_distribution<double> u(-2, 2);
    double rows[3][4];
    for (auto& row : rows)
        for (double& v : row) v = u(rng);
    switch (kind) {
    case 0: // the identity: grid points of A and B tie exactly
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) rows[r][c] = r == c ? 1 : 0;
        break;
    case 1: // a general affine map
        break;
    case 2: // every point onto a line
        for (int r = 1; r < 3; r++)
            for (int c = 0; c < 4; c++) rows[r][c] = 0;
        break;
    case 3: // one NaN entry: a whole moved coordinate is NaN
        rows[1][2] = kNaN;
        break;
    case 4: // a huge scale: sums overflow
        for (auto& row : rows)
            for (double& v : row) v *= 1e160;
        break;
    case 5: // an infinite translation
        rows[2][3] = kInf;
        break;
    default: // every point onto one point
        for (auto& row : rows)
            for (int c = 0; c < 3; c++) row[c] = 0;
        break;
    }
    return matrix_of(rows);
}

const int kTransformKinds = 7;

// ------------------------------------------------------------ the total

TEST(FastInvpTotal, EqualsTheTableTotalBitForBit)
{
    std::mt19937 rng(20240607);
    const struct {
        size_t size_a, size_b;
        double p_odd;
    } shapes[] = {
        {1, 1, 0},     {1, 37, 0},       {29, 1, 0},      {7, 9, 0.3},
        {200, 300, 0}, {300, 200, 0.02}, {150, 150, 0.2}, {64, 500, 0.6},
    };
    int compared = 0;
    for (const auto& s : shapes) {
        for (int round = 0; round < 6; round++) {
            const std::vector<morph::MatchPoint> points_a = random_points(rng, s.size_a, s.p_odd);
            const std::vector<morph::MatchPoint> points_b = random_points(rng, s.size_b, s.p_odd);
            for (int kind = 0; kind < kTransformKinds; kind++) {
                SCOPED_TRACE(testing::Message() << s.size_a << " x " << s.size_b << ", odd " << s.p_odd << ", round "
                                                << round << ", transform kind " << kind);
                const NEWMAT::Matrix fit = random_transform(rng, kind);
                morph::ValueMatrix table;
                double d_table = -1, d_fast = -2;
                ASSERT_TRUE(morph::inverse_projection_errors(points_a, points_b, fit, table, d_table));
                ASSERT_TRUE(morph::inverse_projection_error_total(points_a, points_b, fit, d_fast));
                EXPECT_EQ(bits(d_fast), bits(d_table)) << d_fast << " vs " << d_table;
                compared++;
            }
        }
    }
    EXPECT_EQ(compared, 8 * 6 * kTransformKinds);
}

// Shapes that strain a spatial index: many equal points (a box that cannot
// be split), scales over hundreds of orders of magnitude (a tree that would
// split without end), points on one line, clusters far apart.
TEST(FastInvpTotal, EqualsTheTableTotalOnHardShapes)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-1, 1);
    auto copies = [&] {
        std::vector<morph::MatchPoint> p(600, morph::MatchPoint{0.5, -2, 3});
        for (int i = 0; i < 10; i++) p.push_back({u(rng), u(rng), u(rng)});
        return p;
    };
    auto magnitudes = [&] {
        std::vector<morph::MatchPoint> p;
        for (int e = -300; e <= 300; e += 3) p.push_back({std::pow(10.0, e), u(rng) * std::pow(10.0, e / 2), 0});
        for (int i = 0; i < 200; i++) p.push_back({std::ldexp(1.0, -1000 - i), 0, std::ldexp(u(rng), -1000)});
        return p;
    };
    auto line = [&] {
        std::vector<morph::MatchPoint> p;
        for (int i = 0; i < 400; i++) p.push_back({u(rng) * 100, 0, 0});
        return p;
    };
    auto clusters = [&] {
        std::vector<morph::MatchPoint> p;
        for (int i = 0; i < 400; i++) {
            const double c = i % 2 ? 1e150 : -1e150;
            p.push_back({c + u(rng) * 1e140, u(rng), c});
        }
        return p;
    };
    const struct {
        const char* name;
        std::function<std::vector<morph::MatchPoint>()> make;
    } shapes[] = {{"600 equal points", copies},
                  {"scales from 1e-300 to 1e300", magnitudes},
                  {"one line", line},
                  {"clusters 2e150 apart", clusters}};
    for (const auto& a : shapes)
        for (const auto& b : shapes)
            for (int kind = 0; kind < 3; kind++) {
                SCOPED_TRACE(testing::Message() << a.name << " against " << b.name << ", transform kind " << kind);
                const std::vector<morph::MatchPoint> points_a = a.make(), points_b = b.make();
                const NEWMAT::Matrix fit = random_transform(rng, kind);
                morph::ValueMatrix table;
                double d_table = -1, d_fast = -2;
                ASSERT_TRUE(morph::inverse_projection_errors(points_a, points_b, fit, table, d_table));
                ASSERT_TRUE(morph::inverse_projection_error_total(points_a, points_b, fit, d_fast));
                EXPECT_EQ(bits(d_fast), bits(d_table)) << d_fast << " vs " << d_table;
            }
}

TEST(FastInvpTotal, MinimaStayAt1e38WhenNothingIsFiniteOrNear)
{
    const std::vector<morph::MatchPoint> points_a = {{0, 0, 0}, {kNaN, 1, 1}, {kInf, 0, 0}, {1e300, 0, 0}};
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> points_b;
    } cases[] = {
        {"every point of B has a NaN", {{kNaN, 0, 0}, {0, kNaN, 0}}},
        {"every point of B is infinite", {{kInf, 0, 0}, {0, 0, -kInf}}},
        {"B far beyond 1e38", {{0, 0, 2e38}, {-3e38, 0, 0}}},
        {"one usable point among NaNs", {{kNaN, 0, 0}, {3, 4, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix identity(4, 4);
        identity = 0.0;
        for (int i = 1; i <= 4; i++) identity(i, i) = 1;
        morph::ValueMatrix table;
        double d_table = 0, d_fast = 0;
        ASSERT_TRUE(morph::inverse_projection_errors(points_a, c.points_b, identity, table, d_table));
        ASSERT_TRUE(morph::inverse_projection_error_total(points_a, c.points_b, identity, d_fast));
        EXPECT_EQ(bits(d_fast), bits(d_table));
        EXPECT_GE(d_fast, 3 * morph::kRunningMinStart);
    }
}

TEST(FastInvpTotal, RefusesAsTheTableVersionDoes)
{
    const std::vector<morph::MatchPoint> two_points = {{0, 0, 0}, {1, 2, 3}};
    NEWMAT::Matrix fit_4x4(4, 4), fit_3x4(3, 4);
    fit_4x4 = 0.0;
    fit_3x4 = 0.0;
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> points_a, points_b;
        const NEWMAT::Matrix* fit;
        const char* err;
    } cases[] = {
        {"empty A", {}, two_points, &fit_4x4, "ERROR: Invalid input parameters! \n"},
        {"empty B", two_points, {}, &fit_4x4, "ERROR: Invalid input parameters! \n"},
        {"3 x 4 transform", two_points, two_points, &fit_3x4, "ERROR: Input affine matrix is invalid! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double d = 42;
        Captured r = capture([&] { return morph::inverse_projection_error_total(c.points_a, c.points_b, *c.fit, d); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(d, 42);
    }
}

// ---------------------------------------------------------------- RANSAC

struct RansacCase {
    const char* name;
    std::vector<morph::MatchPoint> points_a, points_b;
    std::vector<int> match;
    int iters, sample;
};

// A of n_a points; B = the points of A moved by a map (with noise), in a
// shuffled order, plus extra points; a share of the matches is wrong.
RansacCase moved_copy(const char* name, std::mt19937& rng, size_t size_a, size_t n_extra, double noise, double p_wrong,
                      int iters)
{
    RansacCase c{name, {}, {}, {}, iters, 5};
    std::uniform_real_distribution<double> u(-10, 10), pick(0, 1);
    std::normal_distribution<double> e(0, noise > 0 ? noise : 1);
    const double map[3][4] = {{0.9, -0.3, 0.1, 4}, {0.35, 1.1, 0, -2}, {0.05, 0.2, 0.8, 7}};
    for (size_t i = 0; i < size_a; i++) c.points_a.push_back({u(rng), u(rng), u(rng)});
    // Repeats and integer points give equal distances and equal totals.
    for (size_t i = 0; i < size_a / 10; i++) c.points_a[i * 7 % size_a] = c.points_a[i];
    std::vector<int> perm(size_a + n_extra);
    for (size_t i = 0; i < perm.size(); i++) perm[i] = static_cast<int>(i);
    std::shuffle(perm.begin(), perm.end(), rng);
    c.points_b.resize(perm.size());
    for (size_t i = 0; i < perm.size(); i++) {
        morph::MatchPoint p = i < size_a ? c.points_a[i] : morph::MatchPoint{u(rng), u(rng), u(rng)};
        const double x = p.x, y = p.y, z = p.z;
        p = {map[0][0] * x + map[0][1] * y + map[0][2] * z + map[0][3],
             map[1][0] * x + map[1][1] * y + map[1][2] * z + map[1][3],
             map[2][0] * x + map[2][1] * y + map[2][2] * z + map[2][3]};
        if (noise > 0) p = {p.x + e(rng), p.y + e(rng), p.z + e(rng)};
        c.points_b[static_cast<size_t>(perm[i])] = p;
    }
    std::uniform_int_distribution<int> any_b(0, static_cast<int>(c.points_b.size()) - 1);
    for (size_t i = 0; i < size_a; i++) {
        const double r = pick(rng);
        c.match.push_back(r < p_wrong ? any_b(rng) : (r < p_wrong + 0.1 ? -1 : perm[i]));
    }
    return c;
}

std::vector<RansacCase> ransac_cases()
{
    std::mt19937 rng(77);
    std::vector<RansacCase> cases;
    cases.push_back(moved_copy("exact map, all matches right: near-equal totals", rng, 60, 0, 0, 0, 120));
    cases.push_back(moved_copy("noisy map, a third of the matches wrong", rng, 150, 40, 0.05, 0.33, 300));
    // Late improvements of a fraction of a percent: a stopping bound set
    // even slightly too low would reject one of them.
    cases.push_back(moved_copy("noisy map, all matches right", rng, 200, 0, 0.1, 0, 400));
    cases.push_back(moved_copy("mostly wrong matches", rng, 120, 10, 0.2, 0.8, 251));
    cases.push_back(moved_copy("few iterations, not a whole block", rng, 40, 5, 0.01, 0.2, 7));
    {
        RansacCase c = moved_copy("NaN and infinite points in both sets", rng, 80, 20, 0.02, 0.2, 200);
        // A point of A that is not finite keeps its minimum at 1e38, so no
        // total is ever below the starting best.
        c.points_a[3].y = kNaN;
        c.points_a[10] = {kInf, 0, 0};
        c.points_b[5].z = kNaN;
        c.points_b[6] = {1e200, -1e200, 1e200};
        cases.push_back(c);
    }
    {
        RansacCase c = moved_copy("NaN, infinite and huge points in B only", rng, 80, 20, 0.02, 0.2, 200);
        c.points_b[5].z = kNaN;
        c.points_b[6] = {1e200, -1e200, 1e200};
        c.points_b[7] = {0, -kInf, 0};
        c.points_b[8] = {1.7e308, 0, 1.7e308};
        cases.push_back(c);
    }
    {
        // Many coincident points: most samples are degenerate and skipped.
        RansacCase c = moved_copy("degenerate samples", rng, 30, 0, 0, 0, 150);
        for (size_t i = 0; i < 24; i++) {
            c.points_a[i] = {1, 2, 3};
            c.points_b[static_cast<size_t>(c.match[i] < 0 ? 0 : c.match[i])] = {4, 5, 6};
        }
        cases.push_back(c);
    }
    {
        // Six matched pairs: every sample is one of six sets in some order,
        // so totals repeat exactly or in their last bits.
        RansacCase c = moved_copy("six matched pairs: repeated samples, tied totals", rng, 40, 10, 0.05, 0, 300);
        for (size_t i = 6; i < c.match.size(); i++) c.match[i] = -1;
        for (size_t i = 0; i < 6; i++)
            if (c.match[i] == -1) c.match[i] = static_cast<int>(c.points_b.size() - 1 - i);
        cases.push_back(c);
    }
    {
        RansacCase c = moved_copy("sample size 4 fails at the first fit", rng, 20, 0, 0, 0, 30);
        c.sample = 4;
        cases.push_back(c);
    }
    {
        RansacCase c = moved_copy("sample size 7", rng, 50, 10, 0.1, 0.3, 90);
        c.sample = 7;
        cases.push_back(c);
    }
    return cases;
}

struct RansacRun {
    Captured printed;
    NEWMAT::Matrix fit;
    int next_rand = 0; // the generator's state after the search
};

// threads: of the fast search (0: every core).
RansacRun run(const RansacCase& c, bool fast, unsigned int seed, int threads = 0)
{
    RansacRun r;
    r.fit = NEWMAT::Matrix(4, 4);
    r.fit = 3.0;
    // The search draws from its run's own generator, seeded as srand() is
    // seeded for the oracle; both must be left in the same state.
    morph::RunContext ctx;
    ctx.random.reseed(seed);
    ctx.threads = threads;
    r.printed = capture([&] {
        return fast ? morph::estimate_affine_ransac(c.points_a, c.points_b, c.match, c.iters, c.sample, r.fit, ctx)
                    : estimate_affine_ransac_oracle(c.points_a, c.points_b, c.match, c.iters, c.sample, seed, r.fit);
    });
    r.next_rand = fast ? ctx.random.next() : rand();
    return r;
}

void expect_same_run(const RansacRun& fast, const RansacRun& oracle)
{
    EXPECT_EQ(fast.printed.ok, oracle.printed.ok);
    EXPECT_EQ(fast.printed.out, oracle.printed.out);
    EXPECT_EQ(fast.printed.err, oracle.printed.err);
    EXPECT_EQ(fast.next_rand, oracle.next_rand);
    ASSERT_EQ(fast.fit.Nrows(), 4);
    ASSERT_EQ(fast.fit.Ncols(), 4);
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 4; c++) EXPECT_EQ(bits(fast.fit(r, c)), bits(oracle.fit(r, c))) << r << "," << c;
}

TEST(FastRansac, SameTransformPrintedLinesAndGeneratorStateAsTheOracle)
{
    constexpr unsigned int kSeed = 12345;
    for (const RansacCase& c : ransac_cases()) {
        SCOPED_TRACE(c.name);
        const RansacRun oracle = run(c, false, kSeed);
        const RansacRun fast = run(c, true, kSeed);
        expect_same_run(fast, oracle);
    }
}

TEST(FastRansac, OneThreadAndManyThreadsGiveTheSameRun)
{
    const unsigned int seeds[] = {1, 99, 2024};
    const int thread_counts[] = {1, 2, 3, 16};
    const std::vector<RansacCase> cases = ransac_cases();
    for (unsigned int s : seeds) {
        for (size_t k = 0; k < 3; k++) {
            const RansacCase& c = cases[k];
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << s);
            const RansacRun oracle = run(c, false, s);
            // The hardware's own count, then fixed counts.
            expect_same_run(run(c, true, s), oracle);
            for (int n : thread_counts) {
                SCOPED_TRACE(testing::Message() << n << " threads");
                expect_same_run(run(c, true, s, n), oracle);
            }
        }
    }
}

} // namespace
