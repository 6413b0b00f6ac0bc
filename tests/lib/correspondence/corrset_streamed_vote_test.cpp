// The lean initial matching against corrset_seed with its full matrices: the
// same match, normalized sets, matrices and lines, bit for bit.
#include "correspondence/corrset_context_scores.h"
#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_first_ranks.h"
#include "correspondence/corrset_streamed_vote.h"
#include "tests/oracles/pipeline/corrset_seed.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Random points with duplicates of earlier points; clustered sets put every
// other point far away; grid sets repeat points of a small integer grid
// (exact ties in every distance and score).
enum class Shape { kSpread, kClustered, kGrid };

morph::PointSet make_points(size_t n, Shape shape, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    morph::PointSet p(n);
    for (size_t i = 0; i < n; i++) {
        if (shape == Shape::kGrid) {
            p[i] = {static_cast<double>(rng() % 5), static_cast<double>(rng() % 5), static_cast<double>(rng() % 5)};
            continue;
        }
        if (i > 0 && rng() % 8 == 0) {
            p[i] = p[rng() % i];
            continue;
        }
        p[i] = {u(rng), u(rng), u(rng)};
        if (shape == Shape::kClustered && i % 2 == 1) p[i].x += 1000.0;
    }
    return p;
}

struct SeedResult {
    bool ok = false;
    std::string out, err;
    morph::PointSet A_norm, B_norm;
    NEWMAT::Matrix A_mat{4, 4}, B_mat{4, 4};
    std::vector<int> match;
};

SeedResult full_seed(const morph::PointSet& points_a, const morph::PointSet& points_b, int n_method,
                     int neighbour_count, const int* voters, int n_bin)
{
    SeedResult r;
    morph::ValueMatrix dA, dB, votes;
    const testkit::Captured c = testkit::capture([&] {
        morph::RunContext run;
        return corrset_seed(points_a, points_b, n_method, neighbour_count, voters, n_bin, r.A_norm, r.B_norm, r.A_mat,
                            r.B_mat, dA, dB, votes, r.match, run);
    });
    r.ok = c.ok;
    r.out = c.out;
    r.err = c.err;
    return r;
}

SeedResult lean_seed(const morph::PointSet& points_a, const morph::PointSet& points_b, int n_method,
                     int neighbour_count, const int* voters, int n_bin, int threads = 0)
{
    SeedResult r;
    const testkit::Captured c = testkit::capture([&] {
        morph::RunContext run;
        run.threads = threads;
        return corrset_seed_lean(points_a, points_b, n_method, neighbour_count, voters, n_bin, r.A_norm, r.B_norm,
                                 r.A_mat, r.B_mat, r.match, run);
    });
    r.ok = c.ok;
    r.out = c.out;
    r.err = c.err;
    return r;
}

void expect_same(const SeedResult& lean, const SeedResult& full)
{
    EXPECT_EQ(lean.ok, full.ok);
    EXPECT_EQ(lean.out, full.out);
    EXPECT_EQ(lean.err, full.err);
    EXPECT_EQ(lean.match, full.match);
    ASSERT_EQ(lean.A_norm.size(), full.A_norm.size());
    ASSERT_EQ(lean.B_norm.size(), full.B_norm.size());
    for (size_t i = 0; i < lean.A_norm.size(); i++)
        EXPECT_TRUE(same_bits(lean.A_norm[i].x, full.A_norm[i].x) && same_bits(lean.A_norm[i].z, full.A_norm[i].z));
    for (size_t i = 0; i < lean.B_norm.size(); i++) EXPECT_TRUE(same_bits(lean.B_norm[i].y, full.B_norm[i].y));
    if (lean.ok)
        for (int r = 1; r <= 4; r++)
            for (int c = 1; c <= 4; c++) {
                EXPECT_TRUE(same_bits(lean.A_mat(r, c), full.A_mat(r, c)));
                EXPECT_TRUE(same_bits(lean.B_mat(r, c), full.B_mat(r, c)));
            }
}

// All three voters, each alone, two together, and a flag that selects none.
std::vector<std::vector<int>> voter_sets()
{
    std::vector<std::vector<int>> sets;
    for (int mask : {7, 1, 2, 4, 3, 0}) {
        std::vector<int> v(morph::kFlagCount, 0);
        for (int b = 0; b < 3; b++) v[static_cast<size_t>(b)] = (mask >> b) & 1;
        if (mask == 0) v[50] = 1;
        sets.push_back(v);
    }
    return sets;
}

// Runs body once with each thread count: one thread makes many small blocks
// of A's rows, several make fewer and split each block.
template <typename Body> void for_thread_counts(Body body)
{
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        body(threads);
    }
}

} // namespace

// Small sets (no pruning below 12 points, columns of 5 to 9 rows), with
// duplicates, clusters, a NaN coordinate, both distance kinds and every voter set.
TEST(LeanSeed, SmallRandomSetsMatchTheFullMatrices)
{
    std::mt19937 rng(21);
    const auto voters = voter_sets();
    for (int rep = 0; rep < 36; rep++) {
        const size_t n_a = 5 + rng() % (rep < 12 ? 8 : 60), n_b = 5 + rng() % (rep < 12 ? 8 : 60);
        const Shape shape = rep % 3 == 0 ? Shape::kGrid : rep % 3 == 1 ? Shape::kSpread : Shape::kClustered;
        morph::PointSet points_a = make_points(n_a, shape, rng), points_b = make_points(n_b, shape, rng);
        if (rep % 9 == 8) points_a[1].y = kNaN;
        if (rep % 9 == 7) points_b[3].x = kNaN;
        const int n_method = rep % 5 == 4 ? 1 : 0;
        const auto& v = voters[static_cast<size_t>(rep) % voters.size()];
        SCOPED_TRACE("rep " + std::to_string(rep));
        expect_same(lean_seed(points_a, points_b, n_method, 3, v.data(), 10),
                    full_seed(points_a, points_b, n_method, 3, v.data(), 10));
    }
}

// Sets large enough for the pruning and for several blocks of rows, with
// exact ties (grid) and far clusters, the smaller set first or second.
TEST(LeanSeed, LargeTiedSetsMatchTheFullMatrices)
{
    std::mt19937 rng(22);
    const auto voters = voter_sets();
    struct Case {
        size_t n_a, n_b;
        Shape shape;
        size_t voter_set;
    } cases[] = {
        {300, 340, Shape::kGrid, 0}, {420, 260, Shape::kClustered, 0}, {333, 333, Shape::kSpread, 1},
        {280, 310, Shape::kGrid, 2}, {150, 600, Shape::kSpread, 3},    {350, 300, Shape::kGrid, 4},
    };
    for (const Case& c : cases) {
        const morph::PointSet points_a = make_points(c.n_a, c.shape, rng), points_b = make_points(c.n_b, c.shape, rng);
        SCOPED_TRACE(std::to_string(c.n_a) + " x " + std::to_string(c.n_b));
        const int* v = voters[c.voter_set].data();
        const SeedResult full = full_seed(points_a, points_b, 0, 0, v, 10);
        ASSERT_TRUE(full.ok);
        for_thread_counts([&](int threads) { expect_same(lean_seed(points_a, points_b, 0, 0, v, 10, threads), full); });
    }
}

TEST(LeanSeed, RealNeuronsMatchTheFullMatrices)
{
    const std::vector<std::string> files = testkit::real_swc_files();
    ASSERT_GE(files.size(), 2u);
    const auto voters = voter_sets();
    // Every third node of the first two neurons: about a thousand points each.
    std::vector<morph::PointSet> sets(2);
    for (size_t f = 0; f < 2; f++) {
        std::istringstream text(testkit::read_file(files[f]));
        std::string line;
        size_t node = 0;
        while (std::getline(text, line)) {
            std::istringstream fields(line);
            std::string id, type;
            morph::MatchPoint q;
            if (line.empty() || line[0] == '#' || !(fields >> id >> type >> q.x >> q.y >> q.z)) continue;
            if (node++ % 3 == 0) sets[f].push_back(q);
        }
    }
    ASSERT_GE(sets[0].size(), 5u);
    ASSERT_GE(sets[1].size(), 5u);
    const SeedResult full = full_seed(sets[0], sets[1], 0, 0, voters[0].data(), 10);
    ASSERT_TRUE(full.ok);
    for_thread_counts(
        [&](int threads) { expect_same(lean_seed(sets[0], sets[1], 0, 0, voters[0].data(), 10, threads), full); });
}

TEST(LeanSeed, RefusalsAreThoseOfTheFullMatrices)
{
    std::mt19937 rng(23);
    const morph::PointSet four = make_points(4, Shape::kSpread, rng), ten = make_points(10, Shape::kSpread, rng);
    std::vector<int> none(morph::kFlagCount, 0), histogram(morph::kFlagCount, 0);
    histogram[2] = 1;
    struct Case {
        const morph::PointSet& points_a;
        int n_method, neighbour_count;
        const int* voters;
        int n_bin;
    } cases[] = {
        {four, 0, 0, histogram.data(), 10}, {ten, 2, 0, histogram.data(), 10}, {ten, 1, 11, histogram.data(), 10},
        {ten, 0, 0, none.data(), 10},       {ten, 0, 0, histogram.data(), 1},
    };
    for (const Case& c : cases) {
        const SeedResult lean = lean_seed(c.points_a, ten, c.n_method, c.neighbour_count, c.voters, c.n_bin);
        EXPECT_FALSE(lean.ok);
        expect_same(lean, full_seed(c.points_a, ten, c.n_method, c.neighbour_count, c.voters, c.n_bin));
    }
}

TEST(LeanSeed, RefusesWhatCannotFitAndNamesTheNeed)
{
    // The lean path holds one set's contexts: 400,000 points still need terabytes.
    const morph::PointSet huge(400000, morph::MatchPoint{});
    std::vector<int> voters(morph::kFlagCount, 0);
    voters[0] = 1;
    const SeedResult r = lean_seed(huge, huge, 0, 0, voters.data(), 10);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.rfind("ERROR: corrset_seed: point sets of 400000 and 400000 points need about", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << "refused before any step";
    EXPECT_TRUE(r.match.empty());
}

TEST(LeanSeed, PeakEstimateIsAboutOneSetsOrders)
{
    // At 10,000 points: B's contexts as orders (191 MB) and small blocks and
    // tiles, well under its contexts as doubles (763 MB).
    const double mb = morph::corrset_seed_lean_peak_bytes(10000, 10000, 2) / (1024.0 * 1024.0);
    EXPECT_GT(mb, 191.0);
    EXPECT_LT(mb, 400.0);
    // At 5,000 points B's contexts are held as doubles (191 MB).
    const double mb_5k = morph::corrset_seed_lean_peak_bytes(5000, 5000, 2) / (1024.0 * 1024.0);
    EXPECT_GT(mb_5k, 191.0);
    EXPECT_LT(mb_5k, 300.0);
}

// The contexts kept as orders give back euclidean_context's values bit for
// bit: duplicates (zero and tied distances), grid ties, a NaN coordinate.
TEST(ContextOrders, RebuildTheSortedContextsBitForBit)
{
    std::mt19937 rng(23);
    for (int rep = 0; rep < 24; rep++) {
        const size_t n = 1 + rng() % (rep < 8 ? 12 : 400);
        const Shape shape = rep % 3 == 0 ? Shape::kGrid : rep % 3 == 1 ? Shape::kSpread : Shape::kClustered;
        morph::PointSet p = make_points(n, shape, rng);
        if (rep % 4 == 3) p[rng() % n].y = kNaN;
        SCOPED_TRACE("rep " + std::to_string(rep) + ", " + std::to_string(n) + " points");
        morph::ContextOrders orders;
        morph::start_context_orders(p, orders);
        std::vector<double> oracle, sorted, rebuilt;
        for (size_t i = 0; i < n; i++) morph::sorted_context_order(p, i, orders, sorted);
        for (size_t i = 0; i < n; i++) {
            morph::euclidean_context(p, i, oracle);
            morph::sorted_context_order(p, i, orders, sorted);
            morph::context_from_order(orders, i, rebuilt);
            ASSERT_EQ(sorted.size(), n);
            ASSERT_EQ(rebuilt.size(), n);
            for (size_t k = 0; k < n; k++) {
                ASSERT_TRUE(same_bits(sorted[k], oracle[k])) << "point " << i << " rank " << k;
                ASSERT_TRUE(same_bits(rebuilt[k], oracle[k])) << "point " << i << " rank " << k;
            }
        }
    }
}

// A row's values offered in runs rank as first_ranks ranks the whole row:
// ties, NaNs and infinities, runs of any length.
TEST(ContextOrders, RowsOfferedInRunsRankAsFirstRanks)
{
    std::mt19937 rng(24);
    const double special[] = {kNaN, std::numeric_limits<double>::infinity(), 0.0, -0.0, 1.0};
    for (int rep = 0; rep < 200; rep++) {
        const size_t n = 2 * morph::kRanks + 1 + rng() % 300, lines = 1 + rng() % 4;
        morph::ColumnRanks state;
        morph::start_column_ranks(lines, morph::kRanks, state);
        morph::ValueMatrix rows(lines, std::vector<double>(n));
        for (auto& row : rows)
            for (double& v : row)
                v = rng() % 6 == 0 ? special[rng() % 5] : static_cast<double>(rng() % (rep % 2 == 0 ? 4 : 1000));
        for (size_t line = 0; line < lines; line++)
            for (size_t p0 = 0; p0 < n;) {
                const size_t p1 = std::min(n, p0 + 1 + rng() % 64);
                morph::offer_line_run(rows[line].data() + p0, p0, p1, line, state);
                p0 = p1;
            }
        std::vector<int> streamed(lines * morph::kRanks), oracle(morph::kRanks);
        morph::finish_column_ranks(state, 0, lines, streamed.data());
        for (size_t line = 0; line < lines; line++) {
            morph::first_ranks(rows[line].data(), n, morph::kRanks, oracle.data());
            EXPECT_EQ(std::vector<int>(streamed.begin() + static_cast<std::ptrdiff_t>(line * morph::kRanks),
                                       streamed.begin() + static_cast<std::ptrdiff_t>((line + 1) * morph::kRanks)),
                      oracle)
                << "rep " << rep << " line " << line;
        }
    }
}

// The matching with B's contexts as orders, rebuilt a tile at a time, finds
// the full matrices' match: ties, far clusters, a NaN coordinate (no
// pruning), every voter set, tiles of one and two panels, one and three threads.
TEST(LeanSeed, TiledOrdersMatchTheFullMatrices)
{
    std::mt19937 rng(25);
    const auto voters = voter_sets();
    struct Case {
        size_t n_a, n_b;
        Shape shape;
        size_t voter_set;
        bool nan;
    } cases[] = {
        {300, 700, Shape::kGrid, 0, false},   {620, 540, Shape::kClustered, 0, false},
        {500, 600, Shape::kSpread, 1, false}, {400, 530, Shape::kGrid, 2, false},
        {300, 900, Shape::kSpread, 3, false}, {560, 520, Shape::kGrid, 4, false},
        {330, 610, Shape::kSpread, 0, true},
    };
    for (const Case& c : cases) {
        morph::PointSet points_a = make_points(c.n_a, c.shape, rng), points_b = make_points(c.n_b, c.shape, rng);
        if (c.nan) points_b[7].z = kNaN;
        SCOPED_TRACE(std::to_string(c.n_a) + " x " + std::to_string(c.n_b));
        const std::vector<int>& v = voters[c.voter_set];
        const SeedResult full = full_seed(points_a, points_b, 0, 0, v.data(), 10);
        ASSERT_TRUE(full.ok);
        morph::ContextVoters cv;
        cv.nn = v[0] != 0;
        cv.linear = v[1] != 0;
        cv.histogram = v[2] != 0;
        cv.n_bin = 10;
        for (size_t width : {morph::kContextPanel, 2 * morph::kContextPanel})
            for_thread_counts([&](int threads) {
                std::vector<int> match;
                morph::streamed_initial_match(full.A_norm, full.B_norm, cv, threads, match, nullptr, width);
                EXPECT_EQ(match, full.match) << "tiles of " << width;
            });
    }
}
