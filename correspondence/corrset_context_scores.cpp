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
template <typename Resample>
void score_resampled_rows(size_t i0, size_t i1, const ValueMatrix& B, const Resample& resample, ValueMatrix& sim,
                          VoteBounds* bounds)
{
    const size_t nB = B.size();
    const double inf = std::numeric_limits<double>::infinity();
    // panel[(s * kKChunk + kk) * kJBlock + jj] = B[j0 + s * kJBlock + jj][k0 + kk]
    std::vector<double> panel(kJPanel * kKChunk, 0.0);
    std::vector<double> ra(kIBlock * kKChunk, 0.0);
    for (size_t j0 = 0; j0 < nB; j0 += kJPanel) {
        const size_t jw = std::min(kJPanel, nB - j0);
        const size_t n_sub = (jw + kJBlock - 1) / kJBlock;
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
                            const double row_bound = bounds->row_best[(i + ii) * kRanks + kRanks - 1];
                            for (size_t jj = 0; jj < jbw; jj++)
                                if (acc[ii][jj] > row_bound && acc[ii][jj] > bounds->col_bound[jb + jj])
                                    acc[ii][jj] = inf;
                        }
                    }
                    for (size_t ii = 0; ii < iw; ii++)
                        for (size_t jj = 0; jj < jbw; jj++) sim[i + ii][jb + jj] = acc[ii][jj];
                }
            }
        }
        // The panel's entries are final: they tighten their rows' bounds.
        if (bounds != nullptr) {
            for (size_t i = i0; i < i1; i++) {
                const size_t* seed = &bounds->row_seed[i * kSeedPairs];
                double* best = &bounds->row_best[i * kRanks];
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

void score_contexts(const ValueMatrix& A, const ValueMatrix& B, bool linear, VoteBounds* bounds, ValueMatrix& sim)
{
    const size_t nB = B.size();
    const Resampling rs = resampling(A.size(), nB, linear);
    auto resample = [&](size_t i, size_t k0, size_t kw, double* out) { resample_curve(rs, A[i].data(), k0, kw, out); };
    parallel_for(A.size(), nB * nB,
                 [&](size_t begin, size_t end) { score_resampled_rows(begin, end, B, resample, sim, bounds); });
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
