#include "correspondence/corrset_context_scores.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_sketch.h"
#include "support/parallel.h"
#include "support/simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morph
{

namespace
{

// Blocking of the resampled-context scores: kIBlock rows of A, their
// resampled curves interleaved, against kJBlock contexts of B read where they
// lie, over chunks of kKChunk ranks; a panel of kJPanel contexts is scored
// chunk by chunk so that its chunk stays in cache for all rows.
constexpr size_t kIBlock = simd::kBlockRows;
constexpr size_t kJBlock = simd::kBlockCols;
constexpr size_t kJPanel = kContextPanel;
constexpr size_t kKChunk = 128;
// Rows scored in one pass over B: their running sums for one panel stay at
// hand (kRowGroup * kJPanel doubles).
constexpr size_t kRowGroup = 64;

// Clamps a sample position to 0 .. n-1.
size_t clamp_position(double pos, size_t n)
{
    if (!(pos > 0)) return 0;
    if (pos > static_cast<double>(n - 1)) return n - 1;
    return static_cast<size_t>(pos);
}

// Ranks k0 .. k0+kw-1 of the resampled curves of rows[i .. i+iw), interleaved:
// rank k0+kk of row i+ii at out[kk * kIBlock + ii]; lanes past iw hold 0.
void resample_block(const Resampling& rs, const ValueMatrix& rows, size_t i, size_t iw, size_t k0, size_t kw,
                    double* out)
{
    const double* a[kIBlock];
    for (size_t ii = 0; ii < iw; ii++) a[ii] = rows[i + ii].data();
    for (size_t kk = 0; kk < kw; kk++) {
        double* o = out + kk * kIBlock;
        const size_t k = k0 + kk;
        if (!rs.linear) {
            for (size_t ii = 0; ii < iw; ii++) o[ii] = a[ii][rs.lo[k]];
        } else {
            // The expression of resample_curve, so that the values are its.
            for (size_t ii = 0; ii < iw; ii++) o[ii] = (1 - rs.t[k]) * a[ii][rs.lo[k]] + rs.t[k] * a[ii][rs.hi[k]];
        }
        for (size_t ii = iw; ii < kIBlock; ii++) o[ii] = 0.0;
    }
}

// The running sums of one block of pairs, as the kernel reads them.
struct alignas(64) SumBlock {
    double s[kJBlock][kIBlock];
};

// The sketches of rows g0 .. g1-1 resampled by rs, interleaved by blocks of
// kIBlock rows as the kernels read rows: out[(rb * kSketchSegments + t) *
// kIBlock + ii] (0 past the last row); curve is scratch.
// Sketches known beforehand (known[i * kSketchSegments], or null) are read.
void interleaved_sketches(const Resampling& rs, const ValueMatrix& rows, size_t g0, size_t g1, const double* known,
                          std::vector<double>& curve, std::vector<double>& out)
{
    const size_t n_b = rs.lo.size();
    curve.resize(n_b);
    out.assign(((g1 - g0 + kIBlock - 1) / kIBlock) * kSketchSegments * kIBlock, 0.0);
    for (size_t i = g0; i < g1; i++) {
        double sketch[kSketchSegments];
        if (known != nullptr) {
            std::copy(known + i * kSketchSegments, known + (i + 1) * kSketchSegments, sketch);
        } else {
            resample_curve(rs, rows[i].data(), 0, n_b, curve.data());
            sketch_curve(curve.data(), n_b, sketch);
        }
        for (size_t t = 0; t < kSketchSegments; t++)
            out[(((i - g0) / kIBlock) * kSketchSegments + t) * kIBlock + (i - g0) % kIBlock] = sketch[t];
    }
}

// The running sums of a panel of n_rows x n_cols pairs in blocks (n_sub per
// row block), all 0 but for the lanes past the last row or column: those
// start at +infinity, so that a block of live pairs never looks all
// +infinity for them.
void start_panel_sums(size_t n_rows, size_t n_cols, size_t n_sub, std::vector<SumBlock>& sums)
{
    const size_t n_rb = (n_rows + kIBlock - 1) / kIBlock;
    sums.resize(n_rb * n_sub);
    for (size_t rb = 0; rb < n_rb; rb++)
        for (size_t s = 0; s < n_sub; s++)
            for (size_t jj = 0; jj < kJBlock; jj++)
                for (size_t ii = 0; ii < kIBlock; ii++)
                    sums[rb * n_sub + s].s[jj][ii] = rb * kIBlock + ii < n_rows && s * kJBlock + jj < n_cols
                                                         ? 0.0
                                                         : std::numeric_limits<double>::infinity();
}

// The bounds of rows g0 .. g1-1 (the smaller of the seed and the running
// bound) and of columns j0 .. j0+jw-1, where the kernels read them. Cuts
// below kSmallestCut are not made: the sketch bound needs the floor.
void panel_bounds(const VoteBounds& bounds, size_t row0, size_t g0, size_t g1, size_t j0, size_t jw,
                  std::vector<double>& row_bound, std::vector<double>& col_bound)
{
    for (size_t i = g0; i < g1; i++)
        row_bound[i - g0] = std::max(
            std::min(bounds.row_seed_bound[row0 + i], bounds.row_best[(row0 + i) * kRanks + kRanks - 1]), kSmallestCut);
    std::copy(bounds.col_bound.begin() + static_cast<std::ptrdiff_t>(j0),
              bounds.col_bound.begin() + static_cast<std::ptrdiff_t>(j0 + jw), col_bound.begin());
}

// The panel's entries are final: into sim, and they tighten their rows'
// running bounds.
void finish_panel(const std::vector<SumBlock>& sums, size_t n_sub, size_t g0, size_t g1, size_t j0, size_t jw,
                  size_t row0, VoteBounds* bounds, size_t sim_col0, ValueMatrix& sim)
{
    for (size_t i = g0; i < g1; i++) {
        const SumBlock* row_sums = &sums[((i - g0) / kIBlock) * n_sub];
        const size_t ii = (i - g0) % kIBlock;
        double* out = sim[i].data() + (j0 - sim_col0);
        for (size_t j = 0; j < jw; j++) out[j] = row_sums[j / kJBlock].s[j % kJBlock][ii];
        if (bounds == nullptr) continue;
        double* best = &bounds->row_best[(row0 + i) * kRanks];
        for (size_t j = 0; j < jw; j++) offer_bound(out[j], best);
    }
}

// Scores rows i0 .. i1-1 of A against every context of B:
// sim[i][j] = sum over k = 0 .. n_b-1, in that order, of (ra_i[k] - b_j[k])^2,
// where ra_i is row i resampled by rs. Each pair's running sum is carried
// from rank chunk to rank chunk, so every pair sees the same additions in the
// same order as a plain loop.
// With bounds (only for terms that can never be NaN), a pair whose running
// sum after a chunk exceeds both its row's and its column's bound is set to
// +infinity: the terms are >= 0, so its final sum could only be larger. With
// sketches, so is a pair whose running sum before a chunk plus a lower bound
// of its remaining terms does. A block whose pairs are all +infinity is not
// scored further (+infinity plus terms >= 0 stays +infinity), and its
// contexts of B are not read.
// Row i of sim is row row0 + i of the bounds.
void score_resampled_rows(size_t i0, size_t i1, const ValueMatrix& rows, const Resampling& rs,
                          const ValueMatrix& contexts_b, size_t c0, size_t c1, const double* row_sketches,
                          ValueMatrix& sim, VoteBounds* bounds, size_t row0)
{
    const size_t n_b = contexts_b.size();
    const double inf = std::numeric_limits<double>::infinity();
    const bool sketched = bounds != nullptr && bounds->col_sketches != nullptr;
    const std::vector<double> slack = segment_slack(n_b);
    std::vector<double> ra(kIBlock * kKChunk, 0.0);
    // What the columns past the end of B read.
    const std::vector<double> no_context(std::max(kKChunk, kSketchSegments), 0.0);
    std::vector<SumBlock> sums;
    // dead[ib * n_sub + s]: every pair of row block ib and sub-block s of the panel is +infinity.
    std::vector<unsigned char> dead;
    std::vector<double> row_bound(kRowGroup, inf), col_bound(kJPanel + kJBlock, inf), row_sketch, curve;
    for (size_t g0 = i0; g0 < i1; g0 += kRowGroup) {
        const size_t g1 = std::min(i1, g0 + kRowGroup);
        const size_t n_rb = (g1 - g0 + kIBlock - 1) / kIBlock;
        if (sketched) interleaved_sketches(rs, rows, g0, g1, row_sketches, curve, row_sketch);
        for (size_t j0 = c0; j0 < c1; j0 += kJPanel) {
            const size_t jw = std::min(kJPanel, c1 - j0);
            const size_t n_sub = (jw + kJBlock - 1) / kJBlock;
            start_panel_sums(g1 - g0, jw, n_sub, sums);
            dead.assign(n_rb * n_sub, 0);
            if (bounds != nullptr) panel_bounds(*bounds, row0, g0, g1, j0, jw, row_bound, col_bound);
            for (size_t k0 = 0; k0 < n_b; k0 += kKChunk) {
                const size_t kw = std::min(kKChunk, n_b - k0);
                // The last chunk's sums are final: nothing is cut from them.
                const bool prune = bounds != nullptr && k0 + kw < n_b;
                // The segments not yet begun bound the rest of each sum.
                size_t first_segment = 0;
                while (first_segment < kSketchSegments && segment_start(n_b, first_segment) < k0) first_segment++;
                const bool cut_first = sketched && first_segment < kSketchSegments;
                for (size_t rb = 0; rb < n_rb; rb++) {
                    bool resampled = false;
                    for (size_t s = 0; s < n_sub; s++) {
                        unsigned char& block_dead = dead[rb * n_sub + s];
                        if (block_dead != 0) continue;
                        const size_t jb = j0 + s * kJBlock;
                        if (cut_first) {
                            const double* col_sketch[kJBlock];
                            for (size_t jj = 0; jj < kJBlock; jj++)
                                col_sketch[jj] = jb + jj < n_b ? &(*bounds->col_sketches)[(jb + jj) * kSketchSegments]
                                                               : no_context.data();
                            if (simd::cut_by_segment_bounds(&row_sketch[rb * kSketchSegments * kIBlock], col_sketch,
                                                            first_segment, kSketchSegments, slack.data(), kBoundShrink,
                                                            &row_bound[rb * kIBlock], &col_bound[s * kJBlock],
                                                            sums[rb * n_sub + s].s)) {
                                block_dead = 1;
                                continue;
                            }
                        }
                        if (!resampled) {
                            const size_t i = g0 + rb * kIBlock;
                            resample_block(rs, rows, i, std::min(kIBlock, g1 - i), k0, kw, ra.data());
                            resampled = true;
                        }
                        const double* cols[kJBlock];
                        for (size_t jj = 0; jj < kJBlock; jj++)
                            cols[jj] = jb + jj < n_b ? contexts_b[jb + jj].data() + k0 : no_context.data();
                        const bool all_infinite = simd::add_squared_differences(
                            ra.data(), cols, kw, prune ? &row_bound[rb * kIBlock] : nullptr,
                            prune ? &col_bound[s * kJBlock] : nullptr, sums[rb * n_sub + s].s);
                        // Without bounds a term may be NaN, which +infinity does not absorb.
                        block_dead = bounds != nullptr && all_infinite ? 1 : 0;
                    }
                }
            }
            finish_panel(sums, n_sub, g0, g1, j0, jw, row0, bounds, c0, sim);
        }
    }
}

} // namespace

void fix_seed_bounds(const std::vector<double>& seed_best, VoteBounds& bounds)
{
    const size_t n = seed_best.size() / kRanks;
    bounds.row_seed_bound.resize(n);
    for (size_t i = 0; i < n; i++) bounds.row_seed_bound[i] = seed_best[i * kRanks + kRanks - 1];
    bounds.row_best.assign(n * kRanks, std::numeric_limits<double>::infinity());
}

Resampling resampling(size_t n_a, size_t n_b, bool linear)
{
    Resampling rs;
    rs.linear = linear;
    rs.lo.resize(n_b);
    const double r = static_cast<double>(n_a) / static_cast<double>(n_b);
    if (!linear) {
        for (size_t k = 0; k < n_b; k++) rs.lo[k] = clamp_position(std::floor(static_cast<double>(k) * r + 0.5), n_a);
        return rs;
    }
    rs.hi.resize(n_b);
    rs.t.resize(n_b);
    for (size_t k = 0; k < n_b; k++) {
        const double o = static_cast<double>(k) * r;
        rs.lo[k] = clamp_position(std::floor(o), n_a);
        rs.hi[k] = clamp_position(std::ceil(o), n_a);
        rs.t[k] = o - static_cast<double>(rs.lo[k]);
    }
    return rs;
}

// Ranks k0 .. k0+kw-1 of the resampled curve of a; the linear value is formed
// by the same expression as a per-pair loop forms it.
void resample_curve(const Resampling& rs, const double* a, size_t k0, size_t kw, double* out)
{
    if (!rs.linear) {
        for (size_t kk = 0; kk < kw; kk++) out[kk] = a[rs.lo[k0 + kk]];
        return;
    }
    for (size_t kk = 0; kk < kw; kk++) {
        const size_t k = k0 + kk;
        out[kk] = (1 - rs.t[k]) * a[rs.lo[k]] + rs.t[k] * a[rs.hi[k]];
    }
}

void score_contexts(const ValueMatrix& contexts_a, const ValueMatrix& contexts_b, bool linear, VoteBounds* bounds,
                    int threads, ValueMatrix& sim)
{
    score_context_rows(contexts_a, resampling(contexts_a.size(), contexts_b.size(), linear), 0, contexts_b, bounds,
                       threads, sim);
}

void score_context_rows(const ValueMatrix& rows, const Resampling& rs, size_t row0, const ValueMatrix& contexts_b,
                        VoteBounds* bounds, int threads, ValueMatrix& sim)
{
    score_context_columns(rows, rs, row0, contexts_b, 0, contexts_b.size(), nullptr, bounds, threads, sim);
}

void score_context_columns(const ValueMatrix& rows, const Resampling& rs, size_t row0, const ValueMatrix& contexts_b,
                           size_t c0, size_t c1, const double* row_sketches, VoteBounds* bounds, int threads,
                           ValueMatrix& sim)
{
    const size_t n_b = contexts_b.size();
    parallel_for(threads, rows.size(), (c1 - c0) * n_b, [&](size_t begin, size_t end) {
        score_resampled_rows(begin, end, rows, rs, contexts_b, c0, c1, row_sketches, sim, bounds, row0);
    });
}

size_t histogram_bin(double x, double w, int n_bin)
{
    const double b = std::floor(x / w);
    if (!(b > 0)) return 0;
    if (b > static_cast<double>(n_bin - 1)) return static_cast<size_t>(n_bin - 1);
    return static_cast<size_t>(b);
}

void histogram_counts(const std::vector<double>& context, double w, int n_bin, int* counts)
{
    for (double x : context) counts[histogram_bin(x, w, n_bin)]++;
}

double histogram_score(const int* count_a, const int* count_b, size_t nb)
{
    long long score = 0;
    for (size_t b = 0; b < nb; b++) {
        const long long d = static_cast<long long>(count_a[b]) - count_b[b];
        score += d * d;
    }
    return static_cast<double>(score);
}

void bin_major_counts(const ValueMatrix& contexts, double w, int n_bin, std::vector<int>& counts, int threads)
{
    const size_t n = contexts.size(), nb = static_cast<size_t>(n_bin);
    counts.assign(nb * n, 0);
    parallel_for(threads, n, contexts.empty() ? 0 : contexts[0].size(), [&](size_t begin, size_t end) {
        std::vector<int> one(nb);
        for (size_t j = begin; j < end; j++) {
            std::fill(one.begin(), one.end(), 0);
            histogram_counts(contexts[j], w, n_bin, one.data());
            for (size_t b = 0; b < nb; b++) counts[b * n + j] = one[b];
        }
    });
}

void histogram_scores(const int* count_a, const std::vector<int>& counts_b, size_t count, size_t nb, size_t n_a,
                      size_t n_b, double* out)
{
    // A score is at most (n_a + n_b)^2: below this total, 32-bit sums are exact.
    constexpr size_t kMaxInt32Total = 46340;
    if (n_a + n_b <= kMaxInt32Total) {
        simd::squared_count_distances(count_a, nb, counts_b.data(), count, out);
        return;
    }
    std::vector<int> count_b(nb);
    for (size_t j = 0; j < count; j++) {
        for (size_t b = 0; b < nb; b++) count_b[b] = counts_b[b * count + j];
        out[j] = histogram_score(count_a, count_b.data(), nb);
    }
}

bool is_square(const ValueMatrix& m)
{
    return !m.empty() && !m[0].empty() && all_rows_have(m, m.size());
}

bool check_context_inputs(const ValueMatrix& distances_a, const ValueMatrix& distances_b, RunContext& run)
{
    if (!is_square(distances_a)) {
        complain(run, "ERROR: Invalid input arr_dismatrix_A size! \n");
        fail(run, Failure::input, Stage::context_comparison);
        return false;
    }
    if (!is_square(distances_b)) {
        complain(run, "ERROR: Invalid input arr_dismatrix_B size! \n");
        fail(run, Failure::input, Stage::context_comparison);
        return false;
    }
    return true;
}

} // namespace morph
