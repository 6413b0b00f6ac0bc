// The sketch bound of what a pair's score has still to add: never more than
// the score adds in floating point, and close to it where the curves differ
// by a constant.
#include "correspondence/corrset_sketch.h"
#include "support/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using morph::kSketchSegments;
using morph::simd::kBlockCols;
using morph::simd::kBlockRows;

// Curves whose bound is loose (spread), exact in exact arithmetic (shifted:
// the pairs differ by a constant; flat: constants, some 0, where the slack
// is least), computed from sums that cancel (large base), summed near
// underflow (tiny), or equal.
enum class Shape { kSpread, kShifted, kFlat, kLargeBase, kTiny, kEqual };

std::vector<double> make_curve(Shape shape, size_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0.0, 4.0);
    const double offsets[] = {0.0, 1e-3, 0.5, 2.0};
    const double levels[] = {0.0, 0.1, 1.0 / 3.0, 2.0};
    const double level = levels[rng() % 4];
    const double offset = offsets[rng() % 4];
    std::vector<double> v(n);
    for (size_t k = 0; k < n; k++) {
        const double rank = static_cast<double>(k);
        switch (shape) {
        case Shape::kSpread: v[k] = u(rng); break;
        case Shape::kShifted: v[k] = 0.01 * rank + offset; break;
        case Shape::kFlat: v[k] = level; break;
        case Shape::kLargeBase: v[k] = 1e6 + rank + offset * 1e-1; break;
        case Shape::kTiny: v[k] = 1e-160 * (rank + offset); break;
        case Shape::kEqual: v[k] = 0.5 * rank; break;
        }
    }
    if (shape == Shape::kSpread) std::sort(v.begin(), v.end());
    return v;
}

// Sum of (a[k] - b[k])^2 over k0 <= k < k1, in rank order, from start.
double sum_from(double start, const std::vector<double>& a, const std::vector<double>& b, size_t k0, size_t k1)
{
    double s = start;
    for (size_t k = k0; k < k1; k++) {
        const double d = a[k] - b[k];
        s += d * d;
    }
    return s;
}

struct Block {
    std::vector<std::vector<double>> rows, cols;
    std::vector<double> row_sketch; // interleaved, as the kernel reads rows
    std::vector<std::vector<double>> col_sketch;
};

Block make_block(Shape shape, size_t n, std::mt19937& rng)
{
    Block b;
    b.row_sketch.assign(kSketchSegments * kBlockRows, 0.0);
    for (size_t ii = 0; ii < kBlockRows; ii++) {
        b.rows.push_back(make_curve(shape, n, rng));
        double sketch[kSketchSegments];
        morph::sketch_curve(b.rows.back().data(), n, sketch);
        for (size_t t = 0; t < kSketchSegments; t++) b.row_sketch[t * kBlockRows + ii] = sketch[t];
    }
    for (size_t jj = 0; jj < kBlockCols; jj++) {
        b.cols.push_back(make_curve(shape, n, rng));
        b.col_sketch.emplace_back(kSketchSegments);
        morph::sketch_curve(b.cols.back().data(), n, b.col_sketch.back().data());
    }
    return b;
}

// Whether the cut of one pair, with both bounds at `bound`, fires on a
// partial sum `partial` before rank k0.
bool cut_fires(const Block& b, size_t n, size_t k0, size_t ii, size_t jj, double partial, double bound)
{
    size_t s0 = 0;
    while (s0 < kSketchSegments && morph::segment_start(n, s0) < k0) s0++;
    const double* cols[kBlockCols];
    for (size_t c = 0; c < kBlockCols; c++) cols[c] = b.col_sketch[c].data();
    const std::vector<double> slack = morph::segment_slack(n);
    double sums[kBlockCols][kBlockRows] = {};
    sums[jj][ii] = partial;
    double row_bound[kBlockRows], col_bound[kBlockCols];
    std::fill(row_bound, row_bound + kBlockRows, std::max(bound, morph::kSmallestCut));
    std::fill(col_bound, col_bound + kBlockCols, bound);
    morph::simd::cut_by_segment_bounds(b.row_sketch.data(), cols, s0, kSketchSegments, slack.data(),
                                       morph::kBoundShrink, row_bound, col_bound, sums);
    return sums[jj][ii] == std::numeric_limits<double>::infinity();
}

} // namespace

// With both bounds at the pair's own final score, no cut may fire: the
// bound of the rest, added to the partial sum, stays below the sum the
// scoring reaches, rounding and cancellation included.
TEST(SketchBound, NeverCutsAPairAtItsOwnScore)
{
    std::mt19937 rng(11);
    for (Shape shape : {Shape::kSpread, Shape::kShifted, Shape::kFlat, Shape::kLargeBase, Shape::kTiny, Shape::kEqual})
        for (size_t n : {size_t{5}, size_t{16}, size_t{17}, size_t{300}, size_t{1000}, size_t{10007}}) {
            SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + " n " + std::to_string(n));
            const Block b = make_block(shape, n, rng);
            for (size_t k0 : {size_t{0}, size_t{1}, size_t{128}, n / 2, n - 1}) {
                if (k0 >= n) continue;
                for (size_t ii = 0; ii < kBlockRows; ii++)
                    for (size_t jj = 0; jj < kBlockCols; jj++) {
                        const double partial = sum_from(0.0, b.rows[ii], b.cols[jj], 0, k0);
                        const double score = sum_from(partial, b.rows[ii], b.cols[jj], k0, n);
                        EXPECT_FALSE(cut_fires(b, n, k0, ii, jj, partial, score)) << k0 << " " << ii << " " << jj;
                    }
            }
        }
}

// Curves that differ by a constant are bounded all but exactly, so a bound
// 1 % below the score cuts every pair that differs before any rank is summed.
TEST(SketchBound, ShiftedCurvesAreCutUnscored)
{
    std::mt19937 rng(12);
    for (size_t n : {size_t{16}, size_t{300}}) {
        const Block b = make_block(Shape::kShifted, n, rng);
        size_t differing = 0;
        for (size_t ii = 0; ii < kBlockRows; ii++)
            for (size_t jj = 0; jj < kBlockCols; jj++) {
                const double score = sum_from(0.0, b.rows[ii], b.cols[jj], 0, n);
                if (score == 0) continue;
                differing++;
                EXPECT_TRUE(cut_fires(b, n, 0, ii, jj, 0.0, 0.99 * score)) << n << " " << ii << " " << jj;
            }
        EXPECT_GT(differing, 0u);
    }
}
