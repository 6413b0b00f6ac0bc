#include "correspondence/corrset_context_scores.h"

#include "correspondence/corrset_checks.h"
#include "support/parallel.h"
#include "support/simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morph
{

namespace
{

// Blocking of the resampled-context scores: kIBlock rows of A against
// kJBlock contexts of B at once, over chunks of kKChunk ranks, each context
// chunk packed with the ranks outermost so that kJBlock pairs move together.
constexpr size_t kIBlock = simd::kBlockRows;
constexpr size_t kJBlock = simd::kBlockCols;
constexpr size_t kJPanel = 256;
constexpr size_t kKChunk = simd::kRowStride;

// Clamps a sample position to 0 .. n-1.
size_t clamp_position(double pos, size_t n)
{
    if (!(pos > 0)) return 0;
    if (pos > static_cast<double>(n - 1)) return n - 1;
    return static_cast<size_t>(pos);
}

// Scores rows i0 .. i1-1 of A against every context of B:
// sim[i][j] = sum over k = 0 .. nB-1, in that order, of (ra_i[k] - b_j[k])^2,
// where resample(i, k0, kw, out) writes the resampled A curve ra_i[k0 .. k0+kw).
// Each pair's running sum is carried through sim between rank chunks, so
// every pair sees the same additions in the same order as a plain loop.
// With bounds (only for terms that can never be NaN), a pair whose running
// sum after a chunk exceeds both its row's and its column's bound is set to
// +infinity: the terms are >= 0, so its final sum could only be larger. A
// block whose pairs are all +infinity is not scored further (+infinity plus
// terms >= 0 stays +infinity).
// Row i of sim is row row0 + i of the bounds.
template <typename Resample>
void score_resampled_rows(size_t i0, size_t i1, const ValueMatrix& B, const Resample& resample, ValueMatrix& sim,
                          VoteBounds* bounds, size_t row0)
{
    const size_t nB = B.size();
    const double inf = std::numeric_limits<double>::infinity();
    // panel[(s * kKChunk + kk) * kJBlock + jj] = B[j0 + s * kJBlock + jj][k0 + kk]
    std::vector<double> panel(kJPanel * kKChunk, 0.0);
    std::vector<double> ra(kIBlock * kKChunk, 0.0);
    // dead[ib * n_sub + s]: every pair of row block ib and sub-block s of the panel is +infinity.
    std::vector<unsigned char> dead;
    for (size_t j0 = 0; j0 < nB; j0 += kJPanel) {
        const size_t jw = std::min(kJPanel, nB - j0);
        const size_t n_sub = (jw + kJBlock - 1) / kJBlock;
        dead.assign(((i1 - i0 + kIBlock - 1) / kIBlock) * n_sub, 0);
        for (size_t k0 = 0; k0 < nB; k0 += kKChunk) {
            const size_t kw = std::min(kKChunk, nB - k0);
            for (size_t s = 0; s < n_sub; s++) {
                for (size_t jj = 0; jj < kJBlock; jj++) {
                    const size_t j = j0 + s * kJBlock + jj;
                    double* dst = &panel[s * kKChunk * kJBlock + jj];
                    if (j < nB) {
                        const double* src = B[j].data() + k0;
                        for (size_t kk = 0; kk < kw; kk++) dst[kk * kJBlock] = src[kk];
                    } else {
                        for (size_t kk = 0; kk < kw; kk++) dst[kk * kJBlock] = 0.0;
                    }
                }
            }
            for (size_t i = i0; i < i1; i += kIBlock) {
                const size_t iw = std::min(kIBlock, i1 - i);
                bool resampled = false;
                for (size_t s = 0; s < n_sub; s++) {
                    const size_t jb = j0 + s * kJBlock;
                    const size_t jbw = std::min(kJBlock, nB - jb);
                    unsigned char& block_dead = dead[((i - i0) / kIBlock) * n_sub + s];
                    // A block whose pairs are all +infinity stays so: skip it unread.
                    if (k0 > 0 && block_dead != 0) continue;
                    double acc[kIBlock][kJBlock];
                    bool live = k0 == 0 || bounds == nullptr;
                    for (size_t ii = 0; ii < kIBlock; ii++)
                        for (size_t jj = 0; jj < kJBlock; jj++) {
                            acc[ii][jj] = (k0 == 0 || ii >= iw || jj >= jbw) ? 0.0 : sim[i + ii][jb + jj];
                            if (ii < iw && jj < jbw && acc[ii][jj] != inf) live = true;
                        }
                    if (!live) continue;
                    if (!resampled) {
                        for (size_t ii = 0; ii < kIBlock; ii++) {
                            if (ii < iw)
                                resample(i + ii, k0, kw, &ra[ii * kKChunk]);
                            else
                                std::fill(ra.begin() + static_cast<std::ptrdiff_t>(ii * kKChunk),
                                          ra.begin() + static_cast<std::ptrdiff_t>((ii + 1) * kKChunk), 0.0);
                        }
                        resampled = true;
                    }
                    simd::add_squared_differences(&ra[0], &panel[s * kKChunk * kJBlock], kw, acc);
                    if (bounds != nullptr && k0 + kw < nB) {
                        for (size_t ii = 0; ii < iw; ii++) {
                            const double row_bound = bounds->row_best[(row0 + i + ii) * kRanks + kRanks - 1];
                            for (size_t jj = 0; jj < jbw; jj++)
                                if (acc[ii][jj] > row_bound && acc[ii][jj] > bounds->col_bound[jb + jj])
                                    acc[ii][jj] = inf;
                        }
                    }
                    bool all_inf = bounds != nullptr;
                    for (size_t ii = 0; ii < iw; ii++)
                        for (size_t jj = 0; jj < jbw; jj++) {
                            sim[i + ii][jb + jj] = acc[ii][jj];
                            if (acc[ii][jj] != inf) all_inf = false;
                        }
                    block_dead = all_inf ? 1 : 0;
                }
            }
        }
        // The panel's entries are final: they tighten their rows' bounds.
        if (bounds != nullptr) {
            for (size_t i = i0; i < i1; i++) {
                const size_t* seed = &bounds->row_seed[(row0 + i) * kSeedPairs];
                double* best = &bounds->row_best[(row0 + i) * kRanks];
                for (size_t j = j0; j < j0 + jw; j++)
                    if (std::find(seed, seed + kSeedPairs, j) == seed + kSeedPairs) offer_bound(sim[i][j], best);
            }
        }
    }
}

} // namespace

Resampling resampling(size_t nA, size_t nB, bool linear)
{
    Resampling rs;
    rs.linear = linear;
    rs.lo.resize(nB);
    const double r = static_cast<double>(nA) / static_cast<double>(nB);
    if (!linear) {
        for (size_t k = 0; k < nB; k++) rs.lo[k] = clamp_position(std::floor(static_cast<double>(k) * r + 0.5), nA);
        return rs;
    }
    rs.hi.resize(nB);
    rs.t.resize(nB);
    for (size_t k = 0; k < nB; k++) {
        const double o = static_cast<double>(k) * r;
        rs.lo[k] = clamp_position(std::floor(o), nA);
        rs.hi[k] = clamp_position(std::ceil(o), nA);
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

void score_contexts(const ValueMatrix& A, const ValueMatrix& B, bool linear, VoteBounds* bounds, int threads,
                    ValueMatrix& sim)
{
    score_context_rows(A, resampling(A.size(), B.size(), linear), 0, B, bounds, threads, sim);
}

void score_context_rows(const ValueMatrix& rows, const Resampling& rs, size_t row0, const ValueMatrix& B,
                        VoteBounds* bounds, int threads, ValueMatrix& sim)
{
    const size_t nB = B.size();
    auto resample = [&](size_t i, size_t k0, size_t kw, double* out) {
        resample_curve(rs, rows[i].data(), k0, kw, out);
    };
    parallel_for(threads, rows.size(), nB * nB,
                 [&](size_t begin, size_t end) { score_resampled_rows(begin, end, B, resample, sim, bounds, row0); });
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

bool is_square(const ValueMatrix& m)
{
    return !m.empty() && !m[0].empty() && all_rows_have(m, m.size());
}

bool check_context_inputs(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, RunContext& run)
{
    if (!is_square(arr_dismatrix_A)) {
        complain(run, "ERROR: Invalid input arr_dismatrix_A size! \n");
        fail(run, Failure::input, "context comparison");
        return false;
    }
    if (!is_square(arr_dismatrix_B)) {
        complain(run, "ERROR: Invalid input arr_dismatrix_B size! \n");
        fail(run, Failure::input, "context comparison");
        return false;
    }
    return true;
}

} // namespace morph
