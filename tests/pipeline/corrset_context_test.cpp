// Distance-context comparisons.
#include "tests/oracles/pipeline/corrset_context.h"

#include "correspondence/corrset_context_scores.h"
#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_sort.h"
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

// Checks three ways of scoring distance contexts: nearest-sample, linear and histogram comparison.
// A context is one row of a square matrix, and entry [i][j] of the result scores row i of A
// against row j of B, with 0 for equal contexts. The tests use either small hand-made rows with
// known scores or sorted rows of point distances, which sorted_rows returns as a sorted copy.
// Further tests cover refusals, the shape of the output matrix and the bin counts on which the
// histogram scores rest.
morph::ValueMatrix sorted_rows(morph::ValueMatrix m)
{
    morph::IndexMatrix idx;
    EXPECT_TRUE(morph::sort_rows(m, idx, true, true));
    return m;
}

// ------------------------------------------------------- context comparisons

// n_a rows that all hold the curve a; n_b rows that all hold the curve b.
morph::ValueMatrix rows_of(size_t n, const std::vector<double>& curve)
{
    return morph::ValueMatrix(n, curve);
}

TEST(ContextCompare, ResamplingPositions)
{
    struct Case {
        const char* name;
        bool linear;
        std::vector<double> a; // one A context, n_a long
        std::vector<double> b; // the A context resampled at the n_b ranks
    };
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
        // The comparisons refuse a matrix that is not square, so each curve is repeated as many
        // times as it is long: a curve of 5 becomes 5 rows of 5.
        const morph::ValueMatrix contexts_a = rows_of(c.a.size(), c.a);
        const morph::ValueMatrix contexts_b = rows_of(c.b.size(), c.b);
        morph::ValueMatrix sim;
        ASSERT_TRUE(c.linear ? compare_contexts_linear(contexts_a, contexts_b, sim)
                             : compare_contexts_nearest(contexts_a, contexts_b, sim))
            << c.name;
        ASSERT_EQ(sim.size(), c.a.size()) << c.name;
        for (const auto& row : sim) {
            ASSERT_EQ(row.size(), c.b.size()) << c.name;
            // The expected B curve equals the resampled A curve, so each score, a sum of squared
            // differences, is zero up to rounding.
            for (double s : row) EXPECT_NEAR(s, 0.0, 1e-20) << c.name;
        }
        // One sample off by 1 shows as a score of 1.
        morph::ValueMatrix B_off = contexts_b;
        // The change is in row 1 of B, so it shows in column 1 of the scores; for "nn 5 to 10" the
        // sample becomes 11 against 10, and (11 - 10)^2 = 1.
        B_off[1][1] += 1;
        ASSERT_TRUE(c.linear ? compare_contexts_linear(contexts_a, B_off, sim)
                             : compare_contexts_nearest(contexts_a, B_off, sim));
        EXPECT_NEAR(sim[0][1], 1.0, 1e-9) << c.name;
    }
}

TEST(ContextCompare, EqualSizesAndIdenticalSets)
{
    const morph::ValueMatrix contexts_a = sorted_rows(euclidean(scattered(12, 5)));
    const morph::ValueMatrix contexts_b = sorted_rows(euclidean(scattered(12, 6)));
    morph::ValueMatrix nn, linear;
    ASSERT_TRUE(compare_contexts_nearest(contexts_a, contexts_b, nn));
    ASSERT_TRUE(compare_contexts_linear(contexts_a, contexts_b, linear));
    // With 12 ranks on both sides each rank falls exactly on a sample, so there is nothing to
    // interpolate and the two methods must agree to the last bit.
    EXPECT_EQ(nn, linear);

    morph::ValueMatrix hist;
    ASSERT_TRUE(compare_contexts_nearest(contexts_a, contexts_a, nn));
    ASSERT_TRUE(compare_contexts_linear(contexts_a, contexts_a, linear));
    ASSERT_TRUE(compare_contexts_histogram(contexts_a, contexts_a, 10, hist));
    for (size_t i = 0; i < contexts_a.size(); i++) {
        // Only the diagonal compares a context with itself, so only there is an exact 0 demanded.
        EXPECT_EQ(nn[i][i], 0.0);
        EXPECT_EQ(linear[i][i], 0.0);
        EXPECT_EQ(hist[i][i], 0.0);
    }
}

TEST(ContextCompare, Histogram)
{
    struct Case {
        const char* name;
        morph::ValueMatrix contexts_a, contexts_b;
        int n_bin;
        morph::ValueMatrix expected;
    };
    // In the second case the largest value is 2, so two bins are 1 wide. A row 0 then counts (1,
    // 1) and B row 2 counts (3, 0), which gives (1 - 3)^2 + (1 - 0)^2 = 5 at [0][2].
    const Case cases[] = {
        // Width 0: every value counts in bin 0, so every score is (n_a - n_b)^2.
        {"all distances zero", morph::ValueMatrix(5, std::vector<double>(5, 0)),
         morph::ValueMatrix(7, std::vector<double>(7, 0)), 10, morph::ValueMatrix(5, std::vector<double>(7, 4.0))},
        // Width 1: 0 -> bin 0, 1 -> bin 1, the largest value 2 -> the last bin.
        {"largest value lands in the last bin",
         {{0, 1}, {0, 0}},
         {{0, 2, 2}, {0, 1, 2}, {0, 0, 0}},
         2,
         {{1, 1, 5}, {5, 5, 1}}},
        {"one bin", {{0, 1}, {0, 1}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1, {{1, 1, 1}, {1, 1, 1}}},
        // Raw counts: A (1, 1, 1) against B (1, 0, 0), not scaled to a common total.
        {"counts are not scaled", morph::ValueMatrix(3, {0, 1, 2}), {{0}}, 3, {{2}, {2}, {2}}},
    };
    for (const Case& c : cases) {
        morph::ValueMatrix sim;
        ASSERT_TRUE(compare_contexts_histogram(c.contexts_a, c.contexts_b, c.n_bin, sim)) << c.name;
        EXPECT_EQ(sim, c.expected) << c.name;
    }
}

TEST(ContextCompare, Refusals)
{
    const morph::ValueMatrix good = sorted_rows(euclidean(scattered(6, 2)));
    // histogram_only marks the cases that concern n_bin, which the other two methods do not take.
    struct Case {
        const char* name;
        morph::ValueMatrix contexts_a, contexts_b;
        int n_bin;
        bool histogram_only;
        const char* err;
    };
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
    using Compare = std::function<bool(const morph::ValueMatrix&, const morph::ValueMatrix&, int, morph::ValueMatrix&)>;
    // The wrappers give the three methods one signature, so the same table runs through each; the
    // first two drop the bin count.
    const Compare compares[] = {
        [](const morph::ValueMatrix& a, const morph::ValueMatrix& b, int, morph::ValueMatrix& s) {
            return compare_contexts_nearest(a, b, s);
        },
        [](const morph::ValueMatrix& a, const morph::ValueMatrix& b, int, morph::ValueMatrix& s) {
            return compare_contexts_linear(a, b, s);
        },
        [](const morph::ValueMatrix& a, const morph::ValueMatrix& b, int n, morph::ValueMatrix& s) {
            return compare_contexts_histogram(a, b, n, s);
        },
    };
    for (size_t f = 0; f < 3; f++) {
        for (const Case& c : cases) {
            if (c.histogram_only && f != 2) continue;
            // The single 42 marks the output, so a refusal that cleared or resized it would show.
            morph::ValueMatrix sim{{42}};
            Captured r = capture([&] { return compares[f](c.contexts_a, c.contexts_b, c.n_bin, sim); });
            EXPECT_FALSE(r.ok) << c.name << " method " << f;
            EXPECT_EQ(r.err, c.err) << c.name << " method " << f;
            EXPECT_EQ(sim, (morph::ValueMatrix{{42}})) << c.name << " method " << f;
        }
    }
}

TEST(ContextCompare, OutputShape)
{
    const morph::ValueMatrix contexts_a = sorted_rows(euclidean(scattered(5, 8)));
    const morph::ValueMatrix contexts_b = sorted_rows(euclidean(scattered(7, 9)));
    const char* warning = "WARNING: arr_simmatrix is not empty, and has wrong size, original data will be deleted! \n";
    struct Case {
        const char* name;
        morph::ValueMatrix sim;
        const char* err;
    };
    // The warning is due only when old data has to be dropped: an empty matrix is shaped silently,
    // and one that already fits is accepted without a word. The last case has a first row of the
    // right length, so checking row 0 alone would miss it.
    const Case cases[] = {
        {"empty", {}, ""},
        {"right shape is reused", morph::ValueMatrix(5, std::vector<double>(7, -1)), ""},
        {"wrong row count", morph::ValueMatrix(4, std::vector<double>(7, -1)), warning},
        {"wrong row length", morph::ValueMatrix(5, std::vector<double>(6, -1)), warning},
        {"short later row", {{1, 1, 1, 1, 1, 1, 1}, {1}, {1}, {1}, {1}}, warning},
    };
    for (const Case& c : cases) {
        morph::ValueMatrix sim = c.sim;
        Captured r = capture([&] { return compare_contexts_histogram(contexts_a, contexts_b, 4, sim); });
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        ASSERT_EQ(sim.size(), 5u) << c.name;
        for (const auto& row : sim) {
            ASSERT_EQ(row.size(), 7u) << c.name;
            // Scores are sums of squares and cannot be negative, so a leftover -1 would be caught.
            for (double s : row) EXPECT_GE(s, 0.0) << c.name; // every entry overwritten
        }
    }
}

} // namespace

// The scores of one context against many, from bin-major counts, are the
// pairwise scores, whether the totals let 32-bit sums run or not.
TEST(ContextCompare, HistogramScoresAgainstManyArePairwiseScores)
{
    // The values run from 0 to 3 with width 1, so 3 itself lies on the upper edge of the last bin,
    // and rows such as {3, 3, 3, 3} test that edge.
    const morph::ValueMatrix contexts = {{0, 0.5, 1, 3}, {0, 0, 0, 0},       {2.5, 2.5, 3, 3},
                                         {0, 1, 2, 3},   {0, 0.1, 0.2, 2.9}, {3, 3, 3, 3},
                                         {0, 1, 1, 1},   {0, 2, 2, 2},       {0, 3, 0, 3}};
    const double w = 1.0;
    const int n_bin = 3;
    const size_t nb = static_cast<size_t>(n_bin), n = contexts.size();
    std::vector<int> by_bin;
    // by_bin holds the counts of all contexts with the bin as the outer index, the layout
    // histogram_scores takes along with n and nb.
    morph::bin_major_counts(contexts, w, n_bin, by_bin, 0);
    // The contexts hold 4 values each, so 4 + 4 = 8 is the true total. The large one only claims
    // 50000 values per side, whose square, 2.5e9, no longer fits a signed 32-bit sum; the counts
    // themselves stay the same, and so must the scores.
    for (size_t total : {size_t{8}, size_t{100000}}) {
        for (const auto& a : contexts) {
            std::vector<int> count_a(nb, 0), count_b(nb);
            morph::histogram_counts(a, w, n_bin, count_a.data());
            std::vector<double> scores(n);
            morph::histogram_scores(count_a.data(), by_bin, n, nb, total / 2, total / 2, scores.data());
            for (size_t j = 0; j < n; j++) {
                // count_b is reused for each context, so it is cleared before the next count.
                std::fill(count_b.begin(), count_b.end(), 0);
                morph::histogram_counts(contexts[j], w, n_bin, count_b.data());
                EXPECT_EQ(scores[j], morph::histogram_score(count_a.data(), count_b.data(), nb)) << total << " " << j;
            }
        }
    }
}
