/*
 * Holds the block kernels to plain scalar loops written out here, bit for bit for doubles and by
 * value for counts. Each comparison draws random input, works out the expected lanes in the scalar
 * order, runs the kernel on the same data and compares lane by lane. The two block kernels also
 * return whether all their lanes ended at +infinity, which the scalar loops track beside the sums.
 * Row data is interleaved by lane, whereas each column is an array of its own, reached through a
 * pointer.
 */
#include "support/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{

using morph::simd::kBlockCols;
using morph::simd::kBlockRows;

// Stricter than ==, which takes 0.0 and -0.0 for equal: those differ in the sign bit and fail
// here. NaNs are the exception and match each other whatever their payload, as arithmetic does not
// promise which payload comes out.
bool same_bits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Draws a value of the pool (1 time in `odds`) or of [lo, hi): ties, zeros
// and the specials come often.
class Drawer
{
  public:
    Drawer(std::vector<double> pool, double lo, double hi, int odds, unsigned seed)
        : pool_(std::move(pool)), uniform_(lo, hi), pick_(0, odds * static_cast<int>(pool_.size())), rng_(seed)
    {
    }
    double operator()()
    {
        // The range includes both ends: a pool of 9 with odds 3 gives 0 to 27, where 0 to 8 choose
        // a pool value (9 of 28 draws) and the rest fall through to the uniform range.
        const int p = pick_(rng_);
        return p < static_cast<int>(pool_.size()) ? pool_[static_cast<size_t>(p)] : uniform_(rng_);
    }
    // The same generator as the draws use, so one seed fixes the whole run of a test; an extra
    // draw anywhere shifts all the later ones.
    std::mt19937& rng() { return rng_; }

  private:
    // Must stay declared before pick_: members are initialised in this order, and pick_ takes its
    // range from pool_.size() because the constructor's `pool` has been moved from by then.
    std::vector<double> pool_;
    std::uniform_real_distribution<double> uniform_;
    std::uniform_int_distribution<int> pick_;
    std::mt19937 rng_;
};

// Every lane sums exactly as the scalar loop does, in rank order, whatever
// clone the processor picks, and cuts a sum above both of its bounds to
// +infinity; ties, signed zeros, NaNs and infinities included.
TEST(Simd, SquaredDifferencesMatchTheScalarLoop)
{
    const double inf = std::numeric_limits<double>::infinity();
    Drawer draw({0.0, -0.0, 1.0, -1.0, 0.1, 1e300, -1e300, inf, std::numeric_limits<double>::quiet_NaN()}, -10, 10, 3,
                7);
    // Without bounds the kernel gets null pointers for both and must cut nothing. A kw of 0 adds
    // no terms, so the starting sums have to come through unchanged.
    for (bool bounded : {false, true})
        for (size_t kw : {size_t{0}, size_t{1}, size_t{5}, size_t{128}}) {
            for (int trial = 0; trial < 40; trial++) {
                // Lane ii of rank kk sits at kk * kBlockRows + ii, so the values that one step
                // needs for all the rows are next to each other.
                std::vector<double> rows(kw * kBlockRows);
                std::vector<std::vector<double>> cols(kBlockCols, std::vector<double>(kw));
                for (double& v : rows) v = draw();
                for (auto& col : cols)
                    for (double& v : col) v = draw();
                const double* col_at[kBlockCols];
                for (size_t jj = 0; jj < kBlockCols; jj++) col_at[jj] = cols[jj].data();
                // Bounds near the sums, so that some are cut and some not.
                double row_bound[kBlockRows], col_bound[kBlockCols];
                // Every fourth trial has infinite row bounds. No sum is greater than +infinity, so
                // nothing may be cut there, however small the column bounds are.
                for (double& b : row_bound) b = trial % 4 == 0 ? inf : std::abs(draw()) * static_cast<double>(kw);
                for (double& b : col_bound) b = std::abs(draw()) * static_cast<double>(kw);
                double sums[kBlockCols][kBlockRows], expected[kBlockCols][kBlockRows];
                bool all_infinite = true;
                for (size_t jj = 0; jj < kBlockCols; jj++)
                    for (size_t ii = 0; ii < kBlockRows; ii++) {
                        double& e = expected[jj][ii];
                        // The kernel adds to what the lanes hold already: odd trials start from
                        // drawn values, even ones from zero. Both arrays must start alike.
                        sums[jj][ii] = e = trial % 2 ? draw() : 0.0;
                        for (size_t kk = 0; kk < kw; kk++) {
                            const double d = rows[kk * kBlockRows + ii] - cols[jj][kk];
                            // One product and one addition per rank, in rank order. Another order
                            // could round differently in the last bit, and the comparison below
                            // allows no tolerance.
                            e += d * d;
                        }
                        // Strictly above both bounds: a sum of 5 is cut for bounds 4 and 4, but
                        // stays 5 for 4 and 6 or for 5 and 4. A NaN sum, or a NaN bound, compares
                        // false and leaves the lane alone.
                        if (bounded && e > row_bound[ii] && e > col_bound[jj]) e = inf;
                        // NaN differs from infinity too, so a single NaN lane makes the block's
                        // answer false.
                        if (e != inf) all_infinite = false;
                    }
                EXPECT_EQ(morph::simd::add_squared_differences(rows.data(), col_at, kw, bounded ? row_bound : nullptr,
                                                               bounded ? col_bound : nullptr, sums),
                          all_infinite);
                for (size_t jj = 0; jj < kBlockCols; jj++)
                    for (size_t ii = 0; ii < kBlockRows; ii++)
                        EXPECT_TRUE(same_bits(sums[jj][ii], expected[jj][ii]))
                            << kw << " " << ii << " " << jj << ": " << sums[jj][ii] << " vs " << expected[jj][ii];
            }
        }
}

// A block whose sums all end at +infinity says so, cut or summed there.
TEST(Simd, AllInfiniteBlocksAreReported)
{
    const double inf = std::numeric_limits<double>::infinity();
    // One rank with a difference of 1 in all lanes, so a call adds exactly 1 to each sum; lanes at
    // +infinity stay there.
    const std::vector<double> rows(kBlockRows, 1.0), col(1, 0.0);
    const double* cols[kBlockCols] = {col.data(), col.data(), col.data(), col.data()};
    double sums[kBlockCols][kBlockRows];
    for (auto& lane : sums)
        for (double& v : lane) v = inf;
    EXPECT_TRUE(morph::simd::add_squared_differences(rows.data(), cols, 1, nullptr, nullptr, sums));
    // A single finite lane: it goes from 0 to 1, which is enough for the block to be reported as
    // not all infinite.
    sums[2][5] = 0.0;
    EXPECT_FALSE(morph::simd::add_squared_differences(rows.data(), cols, 1, nullptr, nullptr, sums));
    double row_bound[kBlockRows], col_bound[kBlockCols];
    for (double& b : row_bound) b = 0.5;
    for (double& b : col_bound) b = 0.5;
    // Set back because the call before left 1 here. Now 0 + 1 = 1 lies above both bounds of 0.5,
    // the lane is cut, and the block is all infinite again.
    sums[2][5] = 0.0;
    EXPECT_TRUE(morph::simd::add_squared_differences(rows.data(), cols, 1, row_bound, col_bound, sums));
    EXPECT_EQ(sums[2][5], inf);
}

// The segment cut computes its bound as the scalar expression does, lane by
// lane, and cuts exactly the sums whose shrunk bound passes both bounds;
// zeros, ties with the bounds, slack that swallows a gap, and sums that are
// +infinity or NaN already.
TEST(Simd, SegmentCutMatchesTheScalarLoop)
{
    const double inf = std::numeric_limits<double>::infinity();
    // No negative values, unlike the other pools. The zero is listed twice to come up twice as
    // often, and 1e300 overflows to +infinity once a gap of that size is squared.
    Drawer draw({0.0, 0.0, 1.0, 2.0, 0.25, 1e300}, 0, 4, 2, 8);
    constexpr size_t kSegments = 16;
    // s0 is the first segment that counts towards the bound. At s0 = kSegments none are left, the
    // rest is 0 and the sum alone is tested.
    for (size_t s0 : {size_t{0}, size_t{3}, kSegments - 1, kSegments})
        for (int trial = 0; trial < 40; trial++) {
            std::vector<double> rows(kSegments * kBlockRows), slack(kSegments);
            std::vector<std::vector<double>> cols(kBlockCols, std::vector<double>(kSegments));
            for (double& v : rows) v = draw();
            for (auto& col : cols)
                for (double& v : col) v = draw();
            // A slack of 0.5 swallows many gaps: for x = 3 and y = 2 the gap is 1 - 0.5 * 5 =
            // -1.5, which counts as 0, while x = 3 and y = 0 leave 3 - 1.5 = 1.5 and add 2.25. The
            // slack of 1e-12 hardly changes a gap.
            for (double& v : slack) v = trial % 3 == 0 ? 0.5 : 1e-12;
            const double* col_at[kBlockCols];
            for (size_t jj = 0; jj < kBlockCols; jj++) col_at[jj] = cols[jj].data();
            double row_bound[kBlockRows], col_bound[kBlockCols];
            for (double& b : row_bound) b = draw() * 4;
            for (double& b : col_bound) b = draw() * 4;
            // The shrink can save a sum near its bounds: (10 + 2) * 0.999 = 11.988 does not pass a
            // bound of 11.99, though 12 would.
            const double shrink = trial % 2 ? 1.0 : 0.999;
            double sums[kBlockCols][kBlockRows], expected[kBlockCols][kBlockRows];
            bool all_infinite = true;
            for (size_t jj = 0; jj < kBlockCols; jj++)
                for (size_t ii = 0; ii < kBlockRows; ii++) {
                    // One lane in twelve starts at +infinity and one in twelve at NaN, to show
                    // that the cut keeps both as they are.
                    const unsigned p = draw.rng()() % 12;
                    sums[jj][ii] = p == 0 ? inf : p == 1 ? std::numeric_limits<double>::quiet_NaN() : draw();
                    double rest = 0;
                    for (size_t s = s0; s < kSegments; s++) {
                        const double x = rows[s * kBlockRows + ii], y = cols[jj][s];
                        const double gap = std::abs(x - y) - slack[s] * (x + y);
                        const double g = gap > 0 ? gap : 0.0;
                        rest += g * g;
                    }
                    const double low = (sums[jj][ii] + rest) * shrink;
                    // The bound only decides: a lane that is not cut keeps its sum, not `low`. A
                    // NaN sum makes `low` NaN, fails both comparisons and stays.
                    expected[jj][ii] = low > row_bound[ii] && low > col_bound[jj] ? inf : sums[jj][ii];
                    if (expected[jj][ii] != inf) all_infinite = false;
                }
            EXPECT_EQ(morph::simd::cut_by_segment_bounds(rows.data(), col_at, s0, kSegments, slack.data(), shrink,
                                                         row_bound, col_bound, sums),
                      all_infinite);
            for (size_t jj = 0; jj < kBlockCols; jj++)
                for (size_t ii = 0; ii < kBlockRows; ii++)
                    EXPECT_TRUE(same_bits(sums[jj][ii], expected[jj][ii]))
                        << s0 << " " << ii << " " << jj << ": " << sums[jj][ii] << " vs " << expected[jj][ii];
        }
}

// The distances sum lane by lane as the scalar loop sums them, in
// coordinate order, past the last full group of lanes too.
TEST(Simd, SquaredDistancesMatchTheScalarLoop)
{
    Drawer draw(
        {0.0, -0.0, 1.0, 0.1, 1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
        -10, 10, 2, 9);
    for (size_t n_dims : {size_t{1}, size_t{16}})
        for (size_t count : {size_t{0}, size_t{1}, kBlockRows - 1, kBlockRows, 3 * kBlockRows + 5}) {
            // The others are stored coordinate by coordinate: coordinate t of point o is at t *
            // count + o. The distances start at -1, which no sum of squares can give, so a lane
            // left unwritten, or added to instead of overwritten, shows.
            std::vector<double> one(n_dims), others(n_dims * count), dist(count, -1.0), expected(count, 0.0);
            for (double& v : one) v = draw();
            for (double& v : others) v = draw();
            for (size_t o = 0; o < count; o++)
                for (size_t t = 0; t < n_dims; t++) {
                    const double d = one[t] - others[t * count + o];
                    expected[o] += d * d;
                }
            morph::simd::squared_distances(one.data(), n_dims, others.data(), count, dist.data());
            for (size_t o = 0; o < count; o++)
                EXPECT_TRUE(same_bits(dist[o], expected[o])) << n_dims << " " << count << " " << o;
        }
}

// Count distances sum as the scalar loop sums them, past the lanes too.
TEST(Simd, SquaredCountDistancesMatchTheScalarLoop)
{
    std::mt19937 rng(10);
    for (size_t n_dims : {size_t{1}, size_t{10}})
        for (size_t count : {size_t{0}, kBlockRows - 1, kBlockRows, 3 * kBlockRows + 5}) {
            std::vector<int> one(n_dims), others(n_dims * count);
            // Counts stay below 2000, so ten squared differences reach at most 10 * 1999 * 1999 =
            // 39960010. A double holds that exactly, which is why plain equality will do below.
            for (int& v : one) v = static_cast<int>(rng() % 2000);
            for (int& v : others) v = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 2000);
            std::vector<double> out(count, -1.0);
            morph::simd::squared_count_distances(one.data(), n_dims, others.data(), count, out.data());
            for (size_t o = 0; o < count; o++) {
                long long expected = 0;
                for (size_t t = 0; t < n_dims; t++) {
                    const long long d = one[t] - others[t * count + o];
                    expected += d * d;
                }
                EXPECT_EQ(out[o], static_cast<double>(expected)) << n_dims << " " << count << " " << o;
            }
        }
}

} // namespace
