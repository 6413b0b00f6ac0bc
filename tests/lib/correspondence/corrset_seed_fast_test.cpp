// The fast distance, context and initial-matching routines against their
// straightforward versions, with exact (bitwise) equality.
#include "tests/oracles/corrset_oracles.h"
#include "tests/oracles/exact_compare.h"
#include "tests/oracles/pipeline/corrset_seed.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace exact;

// Points with duplicates and, for some sets, tight clusters far apart.
morph::PointSet random_points(size_t n, std::mt19937& rng, bool clustered)
{
    // The coordinates lie in [-5, 5), so without clustering no two points are more than about 17.3
    // apart.
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    morph::PointSet p(n);
    for (size_t i = 0; i < n; i++) {
        // Testing i > 0 first keeps the modulo below from dividing by zero. After that, about one
        // point in eight is a copy, possibly a copy of a copy.
        if (i > 0 && rng() % 8 == 0) {
            p[i] = p[rng() % i]; // a duplicate of an earlier point
            continue;
        }
        // Values in a braced list are evaluated left to right, so x, y and z take their draws in a
        // fixed order and a given seed gives the same points again.
        p[i] = {u(rng), u(rng), u(rng)};
        // Odd-numbered points move 1000 along x, far beyond the width of a cluster. A duplicate
        // skips this line and stays in the cluster of the point it copies.
        if (clustered && i % 2 == 1) p[i].x += 1000.0;
    }
    return p;
}

// Node positions of an SWC file (every `step`-th node), read plainly.
morph::PointSet swc_points(const std::string& path, size_t step)
{
    // A file that can't be opened gives an empty set, not an error, so callers have to check the
    // size.
    std::ifstream in(path);
    morph::PointSet points;
    std::string line;
    size_t node = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string id, type;
        morph::MatchPoint p;
        if (!(fields >> id >> type >> p.x >> p.y >> p.z)) continue;
        // The counter advances only for lines that parsed, so comments and malformed lines don't
        // disturb the spacing. With step 3, nodes 0, 3 and 6 are kept. A step of 0 would divide by
        // zero.
        if (node++ % step == 0) points.push_back(p);
    }
    return points;
}

} // namespace

TEST(FastDistances, EuclideanSortedAndGeodesicMatch)
{
    std::mt19937 rng(5);
    for (int rep = 0; rep < 12; rep++) {
        // Sizes run from 2 to 71, so the smallest set has a single pair of points.
        const size_t n = 2 + rng() % 70;
        morph::PointSet points = random_points(n, rng, rep % 3 == 2);
        // Only the last repetition has a NaN coordinate, and since 11 % 3 is 2 it falls on a
        // clustered set. The exact comparison has to treat NaN results as comparable for this case
        // to pass.
        if (rep == 11) points[n / 2].y = kNaN;
        morph::ValueMatrix fast{{1.0}}, slow{{1.0}}; // not empty: the warnings must match too
        std::string fast_msg = captured([&] { morph::euclidean_distance_matrix(points, fast); });
        std::string slow_msg = captured([&] { euclidean_distance_matrix_oracle(points, slow); });
        ASSERT_EQ(fast_msg, slow_msg);
        ASSERT_TRUE(same_values(fast, slow));

        fast.clear();
        slow.clear();
        // The two calls write to separate matrices, so the order in which the macro's arguments
        // are evaluated doesn't matter.
        ASSERT_EQ(morph::sorted_distance_matrix(points, fast), sorted_distance_matrix_oracle(points, slow));
        ASSERT_TRUE(same_values(fast, slow));

        for (int neighbour_count : {2, 3, static_cast<int>(n) - 1, static_cast<int>(n)}) {
            // With n = 2 the list is 2, 3, 1, 2: the 1 is dropped here, while the 3 stays and asks
            // for more neighbours than there are points.
            if (neighbour_count < 2) continue;
            morph::ValueMatrix g_fast{{0.0}}, g_slow{{0.0}};
            bool ok_fast = false, ok_slow = false;
            fast_msg = captured([&] { ok_fast = morph::geodesic_distance_matrix(points, neighbour_count, g_fast); });
            slow_msg = captured([&] { ok_slow = geodesic_distance_matrix_oracle(points, neighbour_count, g_slow); });
            // A failure is an accepted result as long as both versions fail. The messages and the
            // matrix left behind are then still compared.
            ASSERT_EQ(ok_fast, ok_slow) << "n=" << n << " K=" << neighbour_count;
            ASSERT_EQ(fast_msg, slow_msg);
            ASSERT_TRUE(same_values(g_fast, g_slow)) << "n=" << n << " K=" << neighbour_count;
        }
    }
}

TEST(FastContexts, ResampledAndHistogramScoresMatch)
{
    std::mt19937 rng(6);
    // Sizes around the blocking widths (8 contexts, 128 ranks, 256 per panel).
    const std::pair<size_t, size_t> sizes[] = {{1, 1},   {5, 10},  {10, 5},  {4, 10},  {9, 17},
                                               {130, 7}, {7, 130}, {257, 3}, {3, 261}, {140, 270}};
    for (auto [n_a, n_b] : sizes) {
        for (Pool pool : kPools) {
            // The matrices are square because row i is the context of point i. The two declarators
            // are initialised in order, so set_a always takes its random values before set_b.
            morph::ValueMatrix set_a = random_matrix(n_a, n_a, pool, rng), set_b = random_matrix(n_b, n_b, pool, rng);
            morph::IndexMatrix unused;
            // Both versions get the same rows, sorted by the straightforward routine, so a fault
            // in the fast sort can't show up here as a scoring difference.
            sort_rows_oracle(set_a, unused, true, true);
            sort_rows_oracle(set_b, unused, true, true);
            // These outputs are shared by the checks below: the nearest scoring finds them empty,
            // and the linear and histogram ones find the previous n_a by n_b result.
            morph::ValueMatrix fast, slow;
            ASSERT_TRUE(compare_contexts_nearest(set_a, set_b, fast));
            ASSERT_TRUE(compare_contexts_nearest_oracle(set_a, set_b, slow));
            ASSERT_TRUE(same_values(fast, slow)) << "nn " << n_a << "x" << n_b;
            // A reused output of the right shape is overwritten alike.
            ASSERT_TRUE(compare_contexts_linear(set_a, set_b, fast));
            ASSERT_TRUE(compare_contexts_linear_oracle(set_a, set_b, slow));
            ASSERT_TRUE(same_values(fast, slow)) << "linear " << n_a << "x" << n_b;
            for (int n_bin : {1, 2, 10}) {
                ASSERT_TRUE(compare_contexts_histogram(set_a, set_b, n_bin, fast));
                ASSERT_TRUE(compare_contexts_histogram_oracle(set_a, set_b, n_bin, slow));
                ASSERT_TRUE(same_values(fast, slow)) << "histogram " << n_a << "x" << n_b;
            }
        }
    }
    // Refusals print the same lines and leave the output alone.
    morph::ValueMatrix bad{{1, 2}}, good{{0}}, fast{{4}}, slow{{4}};
    for (int which = 0; which < 3; which++) {
        const std::string f = captured([&] {
            // The three rounds put the bad matrix first, then second, then use valid matrices with
            // zero bins. The return values are dropped, so only the messages and outputs are
            // checked.
            which == 0   ? compare_contexts_nearest(bad, good, fast)
            : which == 1 ? compare_contexts_linear(good, bad, fast)
                         : compare_contexts_histogram(good, good, 0, fast);
        });
        const std::string s = captured([&] {
            which == 0   ? compare_contexts_nearest_oracle(bad, good, slow)
            : which == 1 ? compare_contexts_linear_oracle(good, bad, slow)
                         : compare_contexts_histogram_oracle(good, good, 0, slow);
        });
        EXPECT_EQ(f, s);
        EXPECT_TRUE(same_values(fast, slow));
    }
}

namespace
{

// Points on a small integer grid, many of them repeated: distances and scores
// with many exact ties.
morph::PointSet grid_points(size_t n, int side, std::mt19937& rng)
{
    morph::PointSet p(n);
    // Each coordinate is a whole number from 0 to side - 1, so there are side cubed places: 64 for
    // side 4 and 125 for side 5. Any larger set must contain repeats. The side must be positive,
    // as it is the divisor.
    for (auto& q : p)
        q = {static_cast<double>(static_cast<int>(rng() % static_cast<unsigned>(side))),
             static_cast<double>(static_cast<int>(rng() % static_cast<unsigned>(side))),
             static_cast<double>(static_cast<int>(rng() % static_cast<unsigned>(side)))};
    return p;
}

// Sorted Euclidean distance contexts of a point set.
morph::ValueMatrix point_contexts(const morph::PointSet& points)
{
    morph::ValueMatrix d;
    euclidean_distance_matrix_oracle(points, d);
    // Each row is sorted on its own, so a column is a rank and no longer stands for a particular
    // point.
    for (auto& row : d) morph::sorted_values(row);
    return d;
}

} // namespace

// The pruned voting of the resampled scores against the full matrix voted by
// the straightforward sorts, with sizes past the rank chunks and panels (where
// pairs are left out), exact ties, unsorted curves whose early ranks carry the
// weight, scores that overflow to infinity, NaN/infinite values, and curves
// that differ by constants on a large base (the sketch bounds all but exact,
// from sums that cancel).
TEST(FastContexts, PrunedVotesMatchFullMatrixVotes)
{
    std::mt19937 rng(9);
    enum class Kind { kGrid, kSmooth, kFewUnsorted, kOverflow, kSpecials, kShifted };
    const struct {
        size_t n_a, n_b;
        Kind kind;
    } cases[] = {
        {300, 270, Kind::kGrid},    {140, 300, Kind::kGrid},        {520, 300, Kind::kSmooth},
        {270, 300, Kind::kSmooth},  {300, 290, Kind::kFewUnsorted}, {12, 13, Kind::kGrid},
        {11, 400, Kind::kSmooth},   {300, 260, Kind::kOverflow},    {200, 280, Kind::kSpecials},
        {5, 5, Kind::kFewUnsorted}, {300, 270, Kind::kShifted},     {140, 131, Kind::kShifted},
    };
    for (const auto& c : cases) {
        morph::ValueMatrix set_a, set_b;
        switch (c.kind) {
        case Kind::kGrid:
            set_a = point_contexts(grid_points(c.n_a, 4, rng));
            set_b = point_contexts(grid_points(c.n_b, 4, rng));
            break;
        case Kind::kSmooth:
        case Kind::kOverflow:
            set_a = point_contexts(random_points(c.n_a, rng, false));
            set_b = point_contexts(random_points(c.n_b, rng, false));
            // A difference of 3 becomes 3e160, whose square would be 9e320, past the largest
            // double of about 1.8e308. Odd rows are left as they are, so finite and infinite
            // scores meet in the same matrix.
            if (c.kind == Kind::kOverflow) // squared differences of every other row overflow
                for (size_t i = 0; i < c.n_a; i += 2)
                    for (double& v : set_a[i]) v *= 1e160;
            break;
        case Kind::kFewUnsorted:
            set_a = random_matrix(c.n_a, c.n_a, Pool::kFewValues, rng);
            set_b = random_matrix(c.n_b, c.n_b, Pool::kFewValues, rng);
            break;
        case Kind::kShifted: {
            // With four offsets a set has at most four distinct rows, so hundreds of rows also tie
            // exactly.
            const double offsets[] = {0.0, 1e-3, 2e-3, 0.5};
            // Pairing each matrix's address with its size lets one loop fill both. The binding
            // copies the pointer, so the writes still reach set_a and set_b.
            for (auto [m, n] : {std::pair<morph::ValueMatrix*, size_t>{&set_a, c.n_a}, {&set_b, c.n_b}}) {
                m->assign(n, std::vector<double>(n));
                for (auto& row : *m) {
                    const double offset = offsets[rng() % 4];
                    // For rank 100 and offset 0.5 this gives 10000 + 1 + 0.5 = 10001.5. Two rows
                    // of a set differ by the same small amount at every rank, apart from rounding.
                    for (size_t k = 0; k < n; k++) row[k] = 1e4 + 0.01 * static_cast<double>(k) + offset;
                }
            }
            break;
        }
        case Kind::kSpecials:
            set_a = point_contexts(random_points(c.n_a, rng, false));
            set_b = point_contexts(random_points(c.n_b, rng, false));
            // Late ranks: the partial sums are finite until the last chunk.
            set_a[c.n_a / 2][c.n_a - 1] = kInf;
            // In the 200 by 280 case this is rank 279 of row 3, while the infinity above sits at
            // rank 199 of row 100.
            set_b[3][c.n_b - 1] = kNaN;
            break;
        }
        for (bool linear : {false, true}) {
            SCOPED_TRACE(std::to_string(c.n_a) + "x" + std::to_string(c.n_b) + (linear ? " linear" : " nn") + " kind " +
                         std::to_string(static_cast<int>(c.kind)));
            // The full score matrix is built outside the captures, so the messages compared below
            // are those of the voting step alone on the straightforward side.
            morph::ValueMatrix sim;
            ASSERT_TRUE(linear ? compare_contexts_linear_oracle(set_a, set_b, sim)
                               : compare_contexts_nearest_oracle(set_a, set_b, sim));
            // Votes add to what a vote matrix already holds.
            morph::ValueMatrix slow = random_matrix(c.n_a, c.n_b, Pool::kFewValues, rng), fast = slow;
            // A failed ASSERT inside a lambda returns from the lambda only. The failure is
            // recorded, but the test goes on to the comparisons below.
            const std::string slow_msg = captured([&] { ASSERT_TRUE(vote_similarity_matrix_oracle(sim, 1, slow)); });
            const std::string fast_msg =
                captured([&] { ASSERT_TRUE(morph::vote_contexts_resampled(set_a, set_b, linear, fast)); });
            EXPECT_EQ(fast_msg, slow_msg);
            ASSERT_TRUE(same_values(fast, slow));
        }
    }
    // Refusals as the comparisons refuse, votes untouched; a misshapen vote
    // matrix is replaced with the voting's warning.
    morph::ValueMatrix bad{{1, 2}}, good = point_contexts(random_points(6, rng, false)), votes{{4}};
    const std::string msg = captured([&] { EXPECT_FALSE(morph::vote_contexts_resampled(bad, good, false, votes)); });
    // The captured text has a heading for each stream, so this also checks that nothing went to
    // standard output.
    EXPECT_EQ(msg, "stdout:\nstderr:\nERROR: Invalid input arr_dismatrix_A size! \n");
    EXPECT_TRUE(same_values(votes, morph::ValueMatrix{{4}}));
    morph::ValueMatrix sim, slow;
    compare_contexts_nearest_oracle(good, good, sim);
    // The assignment inside the call gives slow the same 1 by 1 matrix and passes it on, while the
    // scores are 6 by 6. This has to run before the next call, which changes votes.
    const std::string slow_msg = captured([&] { vote_similarity_matrix_oracle(sim, 1, slow = votes); });
    const std::string fast_msg = captured([&] { morph::vote_contexts_resampled(good, good, false, votes); });
    EXPECT_EQ(fast_msg, slow_msg);
    EXPECT_TRUE(same_values(votes, slow));
}

namespace
{

struct SeedRun {
    bool ok = false;
    std::string messages;
    morph::PointSet A_norm, B_norm;
    NEWMAT::Matrix A_mat, B_mat;
    morph::ValueMatrix dis_A, dis_B, votes;
    std::vector<int> match;
};

// The initial matching's signature, which picks the overload without a run context.
using SeedFunction = bool (*)(const morph::PointSet&, const morph::PointSet&, int, int, const int*, int,
                              morph::PointSet&, morph::PointSet&, NEWMAT::Matrix&, NEWMAT::Matrix&, morph::ValueMatrix&,
                              morph::ValueMatrix&, morph::ValueMatrix&, std::vector<int>&);

SeedRun run_seed(SeedFunction seed, const morph::PointSet& set_a, const morph::PointSet& set_b, int n_method,
                 int neighbour_count, const int* voters, int n_bin)
{
    SeedRun r;
    // Every output starts empty in the new SeedRun, and the lambda fills it by reference while the
    // printed lines are collected.
    r.messages = captured([&] {
        r.ok = seed(set_a, set_b, n_method, neighbour_count, voters, n_bin, r.A_norm, r.B_norm, r.A_mat, r.B_mat,
                    r.dis_A, r.dis_B, r.votes, r.match);
    });
    return r;
}

// corrset_seed on a given number of threads.
SeedRun run_seed_on(int threads, const morph::PointSet& set_a, const morph::PointSet& set_b, int n_method,
                    int neighbour_count, const int* voters, int n_bin)
{
    SeedRun r;
    r.messages = captured([&] {
        morph::RunContext run;
        // The agreement test below passes 0 here for its run on all threads.
        run.threads = threads;
        r.ok = corrset_seed(set_a, set_b, n_method, neighbour_count, voters, n_bin, r.A_norm, r.B_norm, r.A_mat,
                            r.B_mat, r.dis_A, r.dis_B, r.votes, r.match, run);
    });
    return r;
}

void expect_same_run(const SeedRun& fast, const SeedRun& slow)
{
    EXPECT_EQ(fast.ok, slow.ok);
    EXPECT_EQ(fast.messages, slow.messages);
    EXPECT_TRUE(same_points(fast.A_norm, slow.A_norm));
    EXPECT_TRUE(same_points(fast.B_norm, slow.B_norm));
    // The NEWMAT matrices are compared only after success. Everything else must match after a
    // failure too, so both versions must leave the same partial results. If only one side
    // succeeded, the first check has already failed.
    if (fast.ok) {
        EXPECT_TRUE(same_values(fast.A_mat, slow.A_mat));
        EXPECT_TRUE(same_values(fast.B_mat, slow.B_mat));
    }
    EXPECT_TRUE(same_values(fast.dis_A, slow.dis_A));
    EXPECT_TRUE(same_values(fast.dis_B, slow.dis_B));
    EXPECT_TRUE(same_values(fast.votes, slow.votes));
    EXPECT_EQ(fast.match, slow.match);
}

// Voter sets: all three, each alone, and a flag that selects nothing.
std::vector<std::vector<int>> voter_sets()
{
    std::vector<std::vector<int>> sets;
    for (int mask : {7, 1, 2, 4, 0}) {
        std::vector<int> v(morph::kFlagCount, 0);
        // Bit b of the mask turns on voter b: mask 7 sets flags 0, 1 and 2, and mask 4 sets flag 2
        // alone.
        for (int b = 0; b < 3; b++) v[static_cast<size_t>(b)] = (mask >> b) & 1;
        // The vector needs more than 50 entries for this write to be in range, so kFlagCount must
        // stay above 50.
        if (mask == 0) v[50] = 1;
        sets.push_back(v);
    }
    return sets;
}

} // namespace

TEST(FastSeed, RandomSetsMatchEveryOutputAndLine)
{
    std::mt19937 rng(7);
    const auto voters = voter_sets();
    for (int rep = 0; rep < 10; rep++) {
        const size_t n_a = 5 + rng() % 60, n_b = 5 + rng() % 60;
        morph::PointSet set_a = random_points(n_a, rng, rep % 4 == 3), set_b = random_points(n_b, rng, rep % 4 == 3);
        if (rep == 9) set_a[2].z = kNaN;
        const int n_method = rep % 2;
        // The remainder runs from 0 to m - 2, where m is the smaller set's size, so the count runs
        // from 2 to m. For m = 5 that is 2 to 5. The minimum size of 5 keeps the divisor above
        // zero.
        const int neighbour_count = 2 + static_cast<int>(rng() % (std::min(n_a, n_b) - 1));
        // Ten repetitions go through the five voter sets twice. The method alternates, so each
        // voter set meets both: set 0 runs in repetition 0 with method 0 and in repetition 5 with
        // method 1.
        const auto& v = voters[static_cast<size_t>(rep) % voters.size()];
        SCOPED_TRACE("rep " + std::to_string(rep));
        expect_same_run(run_seed(corrset_seed, set_a, set_b, n_method, neighbour_count, v.data(), 10),
                        run_seed(corrset_seed_oracle, set_a, set_b, n_method, neighbour_count, v.data(), 10));
    }
    // All points of both sets in one place: infinite scale, NaN everywhere.
    const morph::PointSet same(8, morph::MatchPoint{1, 2, 3});
    for (int n_method : {0, 1})
        expect_same_run(run_seed(corrset_seed, same, same, n_method, 3, voters[0].data(), 10),
                        run_seed(corrset_seed_oracle, same, same, n_method, 3, voters[0].data(), 10));
}

// Sets large enough that the nearest-neighbour and linear voters leave pairs
// unscored: repeated grid points (exact ties everywhere) and clustered sets.
TEST(FastSeed, LargeTiedSetsMatchEveryOutputAndLine)
{
    std::mt19937 rng(10);
    const auto voters = voter_sets();
    for (int rep = 0; rep < 4; rep++) {
        // Sizes are 280 to 319 and 260 to 319, so both sets are always larger than one panel of
        // 256.
        const size_t n_a = 280 + rng() % 40, n_b = 260 + rng() % 60;
        const morph::PointSet set_a = rep < 2 ? grid_points(n_a, 5, rng) : random_points(n_a, rng, true);
        const morph::PointSet set_b = rep < 2 ? grid_points(n_b, 5, rng) : random_points(n_b, rng, true);
        // The kind of set changes every two repetitions and the method every one, so grid and
        // clustered sets each run with both methods.
        const int n_method = rep % 2;
        SCOPED_TRACE("rep " + std::to_string(rep));
        expect_same_run(run_seed(corrset_seed, set_a, set_b, n_method, 6, voters[0].data(), 10),
                        run_seed(corrset_seed_oracle, set_a, set_b, n_method, 6, voters[0].data(), 10));
    }
}

TEST(FastSeed, RealNeuronsMatch)
{
    const auto voters = voter_sets();
    const std::vector<std::string> files = testkit::real_swc_files();
    // One pair needs two files. Without this check a missing data set would run no comparison and
    // still pass.
    ASSERT_GE(files.size(), 2u);
    // Each neuron against the next, thinned to a few hundred nodes.
    for (size_t f = 0; f + 1 < files.size(); f++) {
        // This first read keeps every node and serves only to count them for the thinning step.
        morph::PointSet set_a = swc_points(files[f], 1), set_b = swc_points(files[f + 1], 1);
        constexpr size_t kMaxNodes = 300;
        // 1000 nodes give step 1 + 3 = 4 and 250 points, 299 give step 1 and keep all, and 300
        // give step 2 and 150 points. The result never exceeds 300.
        set_a = swc_points(files[f], 1 + set_a.size() / kMaxNodes);
        set_b = swc_points(files[f + 1], 1 + set_b.size() / kMaxNodes);
        if (set_a.size() < 5 || set_b.size() < 5) continue;
        SCOPED_TRACE(files[f]);
        const int n_method = f % 2 == 0 ? 0 : 1;
        expect_same_run(run_seed(corrset_seed, set_a, set_b, n_method, 5, voters[0].data(), 10),
                        run_seed(corrset_seed_oracle, set_a, set_b, n_method, 5, voters[0].data(), 10));
    }
}

TEST(FastSeed, OneThreadAndAllThreadsAgree)
{
    std::mt19937 rng(8);
    const auto voters = voter_sets();
    // Large enough that every row loop is split (the geodesic one needs the most rows).
    const morph::PointSet set_a = random_points(900, rng, true), set_b = random_points(880, rng, true);
    for (int n_method : {0, 1}) {
        const morph::PointSet& a = set_a;
        const morph::PointSet& b = set_b;
        const SeedRun one = run_seed_on(1, a, b, n_method, 6, voters[0].data(), 10);
        const SeedRun all = run_seed_on(0, a, b, n_method, 6, voters[0].data(), 10);
        // The reference run must succeed, or the comparison would leave out the NEWMAT matrices.
        ASSERT_TRUE(one.ok);
        expect_same_run(all, one);
        if (n_method == 1) continue;
        const SeedRun three = run_seed_on(3, a, b, n_method, 6, voters[0].data(), 10);
        expect_same_run(three, one);
    }
}

TEST(FastSeed, RefusesWhatCannotFitInMemory)
{
    // Sets this large need terabytes of matrices.
    const morph::PointSet huge(400000, morph::MatchPoint{});
    std::vector<int> voters(morph::kFlagCount, 0);
    voters[0] = 1;
    const SeedRun r = run_seed(corrset_seed, huge, huge, 0, 0, voters.data(), 10);
    EXPECT_FALSE(r.ok);
    // Only the start of the message is matched, which leaves the stated amount of memory free to
    // change.
    EXPECT_NE(r.messages.find("stderr:\nERROR: corrset_seed: point sets of 400000 and 400000 points need about"),
              std::string::npos)
        << r.messages;
    EXPECT_EQ(r.messages.find("stdout:\n\t1."), std::string::npos) << "refused before any step";
    EXPECT_TRUE(r.match.empty()) << "outputs untouched";
}

// AddressSanitizer reserves far more address space than any limit allows.
#if defined(__SANITIZE_ADDRESS__)
#define MORPH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This check is nested because a preprocessor without __has_feature couldn't parse the call if it
// stood in the same condition as the defined test.
#define MORPH_ASAN 1
#endif
#endif

#ifndef MORPH_ASAN
TEST(FastSeed, RefusesAboveTheAddressSpaceLimit)
{
    // In a child process: an address-space limit far below the need of two
    // sets of 4,000 points (about 500 MB).
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::mt19937 rng(9);
        const morph::PointSet set_a = random_points(4000, rng, false);
        std::vector<int> voters(morph::kFlagCount, 0);
        voters[2] = 1;
        long pages = 0;
        FILE* f = fopen("/proc/self/statm", "r");
        // The first field of statm is the total program size in pages. Exit codes 3, 4 and 5 mark
        // a setup step that failed, so they can't be mistaken for a refusal (0) or an accepted run
        // (1).
        if (f == nullptr || fscanf(f, "%ld", &pages) != 1) _exit(3);
        fclose(f);
        struct rlimit rl;
        if (getrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
        // The soft limit becomes the present size plus 64 MiB. A single 4000 by 4000 matrix of
        // doubles needs 128 million bytes, so not even one fits.
        rl.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(5);
        morph::PointSet An, Bn;
        NEWMAT::Matrix Am, Bm;
        morph::ValueMatrix dA, dB, votes;
        std::vector<int> match;
        const bool ok = corrset_seed(set_a, set_a, 0, 0, voters.data(), 10, An, Bn, Am, Bm, dA, dB, votes, match);
        // _exit skips the exit handlers and doesn't flush stdio buffers copied from the parent, so
        // the child neither repeats the parent's output nor carries on with the remaining tests.
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has meaning only after a normal exit. A child ended by a signal, for example
    // by abort after an uncaught allocation failure, is caught here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused, not run or killed";
}
#endif
