// Distance matrices, distance-context similarity and the initial matching.
#include "correspondence/corrset_seed.h"

#include "correspondence/corrset_checks.h"
#include "support/memory_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace
{

using morph::all_rows_have;
using morph::all_values_finite;
using morph::kSortStepsPerValue;

// Squared straight-line distance of two points, summed x, y, z.
double squared_distance(const Coord3D_PCM& a, const Coord3D_PCM& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Bits per word of the geodesic component marks.
constexpr size_t kMarkBits = 32;

bool is_marked(const std::vector<uint32_t>& marks, size_t j)
{
    return (marks[j / kMarkBits] >> (j % kMarkBits)) & 1u;
}

void set_mark(std::vector<uint32_t>& marks, size_t j)
{
    marks[j / kMarkBits] |= (1u << (j % kMarkBits));
}

// A link made by either end holds in both directions.
void symmetrize(ValueMatrix& G)
{
    const size_t n = G.size();
    for (size_t i = 0; i < n; i++) {
        for (size_t k = i; k < n; k++) {
            const double m = G[i][k] > G[k][i] ? G[k][i] : G[i][k];
            G[i][k] = m;
            G[k][i] = m;
        }
    }
}

// All-pairs shortest paths (Floyd-Warshall), in place. Every entry is >= 0
// or NaN, so row j and column j cannot change in round j: the rows of a round
// are independent of each other, and row j itself can be left out.
void shortest_paths(ValueMatrix& G)
{
    const size_t n = G.size();
    for (size_t j = 0; j < n; j++) {
        const double* via = G[j].data();
        for (size_t k = 0; k < n; k++) {
            if (k == j) continue;
            double* row = G[k].data();
            const double to_j = row[j];
            for (size_t l = 0; l < n; l++) {
                const double through = to_j + via[l];
                if (row[l] > through) row[l] = through;
            }
        }
    }
}

bool has_unreachable(const ValueMatrix& G)
{
    for (const auto& row : G)
        for (double v : row)
            if (v > kUnreachableTest) return true;
    return false;
}

// Components of the graph: from the lowest unmarked point, everything it reaches.
std::vector<std::vector<size_t>> find_components(const ValueMatrix& G)
{
    const size_t n = G.size();
    std::vector<uint32_t> marks((n + kMarkBits - 1) / kMarkBits, 0u);
    std::vector<std::vector<size_t>> components;
    for (size_t l = 0; l < n; l++) {
        if (is_marked(marks, l)) continue;
        std::vector<size_t> members;
        // l itself always belongs, even when a NaN distance hides it.
        for (size_t J = 0; J < n; J++)
            if (J == l || G[l][J] < kUnreachableTest) members.push_back(J);
        for (size_t J : members) set_mark(marks, J);
        components.push_back(members);
    }
    return components;
}

// Straight-line distance of points p and q, as the Euclidean matrix holds it.
double euclidean(const std::vector<Coord3D_PCM>& points, size_t p, size_t q)
{
    return std::sqrt(squared_distance(points[p], points[q]));
}

// Links every pair of components at its closest pair (the first one found wins).
void join_components(const std::vector<std::vector<size_t>>& components, const std::vector<Coord3D_PCM>& points,
                     ValueMatrix& G)
{
    for (size_t a = 0; a < components.size(); a++) {
        for (size_t b = a + 1; b < components.size(); b++) {
            size_t best_p = components[a][0], best_q = components[b][0];
            double best = euclidean(points, best_p, best_q);
            for (size_t p : components[a]) {
                for (size_t q : components[b]) {
                    const double d = euclidean(points, p, q);
                    if (d < best) {
                        best = d;
                        best_p = p;
                        best_q = q;
                    }
                }
            }
            G[best_p][best_q] = euclidean(points, best_p, best_q);
        }
    }
}

// A distance context matrix is square: n rows of n entries, n >= 1.
bool is_square(const ValueMatrix& m)
{
    return !m.empty() && !m[0].empty() && all_rows_have(m, m.size());
}

// Common start of the three context comparisons: checks the inputs and shapes
// the output to nA x nB.
bool check_context_inputs(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B)
{
    if (!is_square(arr_dismatrix_A)) {
        fputs("ERROR: Invalid input arr_dismatrix_A size! \n", stderr);
        return false;
    }
    if (!is_square(arr_dismatrix_B)) {
        fputs("ERROR: Invalid input arr_dismatrix_B size! \n", stderr);
        return false;
    }
    return true;
}

void shape_simmatrix(size_t nA, size_t nB, ValueMatrix& arr_simmatrix)
{
    if (arr_simmatrix.empty()) {
        arr_simmatrix.assign(nA, std::vector<double>(nB, 0.0));
    } else if (arr_simmatrix.size() != nA || !all_rows_have(arr_simmatrix, nB)) {
        fputs("WARNING: arr_simmatrix is not empty, and has wrong size, original data will be deleted! \n", stderr);
        arr_simmatrix.assign(nA, std::vector<double>(nB, 0.0));
    }
}

// Clamps a sample position to 0 .. n-1.
size_t clamp_position(double pos, size_t n)
{
    if (!(pos > 0)) return 0;
    if (pos > static_cast<double>(n - 1)) return n - 1;
    return static_cast<size_t>(pos);
}

// Histogram bin of a value: floor(x / w) clamped to 0 .. n_bin-1. A zero
// width (all distances 0) gives 0 / 0, which lands in bin 0.
size_t bin_of(double x, double w, int n_bin)
{
    const double b = std::floor(x / w);
    if (!(b > 0)) return 0;
    if (b > static_cast<double>(n_bin - 1)) return static_cast<size_t>(n_bin - 1);
    return static_cast<size_t>(b);
}

// Matches points of set A to points of set B without a starting transform. Both sets are
// normalized, each point gets a context built from its distances within its own set, and up to
// three voters compare the contexts of A with those of B. An A point whose row of votes has a
// single highest entry receives that B index, and the others stay at -1, so two A points may share
// one B point. One route fills whole matrices and hands them to the caller, while the lean route
// streams the votes and falls back on whole matrices for geodesic distances. Both check the
// inputs, then the memory, then run the steps, and a failure is recorded in the run context before
// false is returned.
double sum_all(const ValueMatrix& m)
{
    double s = 0;
    // One thread adds in storage order, so the rounding of the sum, and the scale factor derived
    // from it, does not depend on the thread count.
    for (const auto& row : m)
        for (double v : row) s += v;
    return s;
}

// Blocking of the resampled-context scores: kIBlock rows of A against
// kJBlock contexts of B at once, over chunks of kKChunk ranks, each context
// chunk packed with the ranks outermost so that kJBlock pairs move together.
constexpr size_t kIBlock = 4;
constexpr size_t kJBlock = 8;
constexpr size_t kJPanel = 256;
constexpr size_t kKChunk = 128;

// Four doubles that the compiler treats lane by lane (two SSE2 registers, or
// one AVX register): each lane does exactly the scalar operations.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
// The same, at any address of a double (vector types may alias their element).
typedef double LanesAt __attribute__((vector_size(4 * sizeof(double)), aligned(alignof(double))));
constexpr size_t kLanes = 4;
constexpr size_t kLaneGroups = kJBlock / kLanes;

// Adds kw ranks to a block of kIBlock x kJBlock running sums:
// sums[ii][jj] += (ra[ii * kKChunk + kk] - pb[kk * kJBlock + jj])^2, for kk in
// order. Each lane does the same IEEE operations whatever the vector width
// (the build never fuses a multiply and an add), so a wider clone is chosen
// where the processor has one.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void pair_block(const double* ra, const double* pb, size_t kw, double (&sums)[kIBlock][kJBlock])
{
    Lanes acc[kIBlock][kLaneGroups];
    for (size_t ii = 0; ii < kIBlock; ii++)
        for (size_t g = 0; g < kLaneGroups; g++) acc[ii][g] = *reinterpret_cast<const LanesAt*>(&sums[ii][g * kLanes]);
    for (size_t kk = 0; kk < kw; kk++) {
        Lanes b[kLaneGroups];
        for (size_t g = 0; g < kLaneGroups; g++)
            b[g] = *reinterpret_cast<const LanesAt*>(pb + kk * kJBlock + g * kLanes);
        for (size_t ii = 0; ii < kIBlock; ii++) {
            const double a = ra[ii * kKChunk + kk];
            for (size_t g = 0; g < kLaneGroups; g++) {
                const Lanes d = a - b[g];
                acc[ii][g] += d * d;
            }
        }
    }
    for (size_t ii = 0; ii < kIBlock; ii++)
        for (size_t g = 0; g < kLaneGroups; g++) *reinterpret_cast<LanesAt*>(&sums[ii][g * kLanes]) = acc[ii][g];
}

// Upper bounds of the values that the five voting selection steps of each
// row and each column of a similarity matrix can pick. An entry above both
// bounds of its row and column is never picked, and where it stands among
// the larger values changes no pick, so it may be stored as +infinity.
// row_best: the kVoteRanks smallest exact entries found so far in each row,
//           ascending (+infinity while fewer are known); the last of them
//           bounds the row. Each row is refined only by the thread scoring it.
// row_seed: the columns of each row scored up front (not offered again).
// col_bound: one bound per column, fixed before the rows are scored.
struct VoteBounds {
    std::vector<double> row_best;
    std::vector<size_t> row_seed;
    std::vector<double> col_bound;
};

constexpr size_t kRanks = static_cast<size_t>(kVoteRanks);
// How many pairs each row and each column scores before the others (at least kRanks).
constexpr size_t kSeedPairs = 12;

// Offers an exact entry to a row's kRanks smallest, kept ascending.
void offer_bound(double v, double* best)
{
    if (!(v < best[kRanks - 1])) return;
    size_t s = kRanks - 1;
    while (s > 0 && best[s - 1] > v) {
        best[s] = best[s - 1];
        s--;
    }
    best[s] = v;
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
                    pair_block(&ra[0], &panel[s * kKChunk * kJBlock], kw, acc);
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

// Where the A curve is read at each of the nB ranks of B: the nearest sample
// (lo only), or lo and hi with the weight t of hi. They depend on the rank alone.
struct Resampling {
    bool linear = false;
    std::vector<size_t> lo, hi;
    std::vector<double> t;
};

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

// The scores of kSeedPairs pairs (ra[c], b[c]), each summed in rank order as
// the blocked kernel sums it; the pairs advance together so that their sums
// do not wait on each other.
void seed_scores(const double* const* ra, const double* const* b, size_t n, double* out)
{
    double s[kSeedPairs];
    std::fill(s, s + kSeedPairs, 0.0);
    for (size_t k = 0; k < n; k++)
        for (size_t c = 0; c < kSeedPairs; c++) {
            const double d = ra[c][k] - b[c][k];
            s[c] += d * d;
        }
    std::copy(s, s + kSeedPairs, out);
}

// Fills sim (nA x nB, shaped) with the resampled-context scores of every pair,
// pruned with bounds when given.
void score_contexts(const ValueMatrix& A, const ValueMatrix& B, bool linear, VoteBounds* bounds, ValueMatrix& sim)
{
    const size_t nB = B.size();
    const Resampling rs = resampling(A.size(), nB, linear);
    auto resample = [&](size_t i, size_t k0, size_t kw, double* out) { resample_curve(rs, A[i].data(), k0, kw, out); };
    morph_parallel_for(A.size(), nB * nB,
                       [&](size_t begin, size_t end) { score_resampled_rows(begin, end, B, resample, sim, bounds); });
}

// Segments of a context curve that sketch it for choosing which pairs to
// score up front.
constexpr size_t kSketchSegments = 16;

// Sketch of a curve: per segment of ranks, its sum over the square root of
// its length. The squared distance of two sketches is at most the squared
// distance of the curves (Cauchy-Schwarz per segment), and close to it for
// smooth curves, so small sketch distances point to small scores.
void sketch_curve(const double* v, size_t n, double* out)
{
    for (size_t s = 0; s < kSketchSegments; s++) {
        const size_t k0 = n * s / kSketchSegments, k1 = n * (s + 1) / kSketchSegments;
        double sum = 0;
        for (size_t k = k0; k < k1; k++) sum += v[k];
        out[s] = k1 > k0 ? sum / std::sqrt(static_cast<double>(k1 - k0)) : 0.0;
    }
}

// The kSeedPairs of count sketches nearest to one sketch, by squared sketch
// distance (ties to the lower index). The others are stored segment by
// segment (others[t * count + o]) so that the distances form lane by lane.
void nearest_sketches(const double* one, const std::vector<double>& others, size_t count, std::vector<double>& dist,
                      size_t* out)
{
    dist.assign(count, 0.0);
    for (size_t t = 0; t < kSketchSegments; t++) {
        const double* seg = &others[t * count];
        const double x = one[t];
        for (size_t o = 0; o < count; o++) {
            const double d = x - seg[o];
            dist[o] += d * d;
        }
    }
    double best[kSeedPairs];
    size_t n_best = 0;
    for (size_t o = 0; o < count; o++) {
        const double d = dist[o];
        if (n_best == kSeedPairs && !(d < best[kSeedPairs - 1])) continue;
        size_t s = n_best < kSeedPairs ? n_best++ : kSeedPairs - 1;
        while (s > 0 && best[s - 1] > d) {
            best[s] = best[s - 1];
            out[s] = out[s - 1];
            s--;
        }
        best[s] = d;
        out[s] = o;
    }
}

// Segment-by-segment copy of count sketches stored sketch by sketch.
std::vector<double> by_segment(const std::vector<double>& sketches, size_t count)
{
    std::vector<double> t(sketches.size());
    for (size_t o = 0; o < count; o++)
        for (size_t s = 0; s < kSketchSegments; s++) t[s * count + o] = sketches[o * kSketchSegments + s];
    return t;
}

// Bounds for the voting of the resampled-context scores of A against B, or
// false when no pruning is safe: a NaN or infinite context value could make
// a term NaN, and a NaN score takes part in the picks. Each row is scored
// exactly against the kSeedPairs columns of the nearest sketches, and each
// column against the kSeedPairs nearest rows; a column's bound is the
// kVoteRanks-th smallest of its scores.
bool vote_bounds(const ValueMatrix& A, const ValueMatrix& B, bool linear, VoteBounds& bounds)
{
    const size_t nA = A.size(), nB = B.size();
    if (nA < kSeedPairs || nB < kSeedPairs || !all_values_finite(A) || !all_values_finite(B)) return false;
    const double inf = std::numeric_limits<double>::infinity();
    const Resampling rs = resampling(nA, nB, linear);

    std::vector<double> sketch_A(nA * kSketchSegments), sketch_B(nB * kSketchSegments);
    morph_parallel_for(nA, nB, [&](size_t begin, size_t end) {
        std::vector<double> ra(nB);
        for (size_t i = begin; i < end; i++) {
            resample_curve(rs, A[i].data(), 0, nB, ra.data());
            sketch_curve(ra.data(), nB, &sketch_A[i * kSketchSegments]);
        }
    });
    morph_parallel_for(nB, nB, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; j++) sketch_curve(B[j].data(), nB, &sketch_B[j * kSketchSegments]);
    });

    const std::vector<double> segments_A = by_segment(sketch_A, nA), segments_B = by_segment(sketch_B, nB);
    bounds.row_best.assign(nA * kRanks, inf);
    bounds.row_seed.assign(nA * kSeedPairs, 0);
    bounds.col_bound.assign(nB, inf);
    morph_parallel_for(nA, kSeedPairs * nB + nB * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> ra(nB), dist;
        for (size_t i = begin; i < end; i++) {
            size_t* seed = &bounds.row_seed[i * kSeedPairs];
            nearest_sketches(&sketch_A[i * kSketchSegments], segments_B, nB, dist, seed);
            resample_curve(rs, A[i].data(), 0, nB, ra.data());
            const double* curves_a[kSeedPairs];
            const double* curves_b[kSeedPairs];
            for (size_t c = 0; c < kSeedPairs; c++) {
                curves_a[c] = ra.data();
                curves_b[c] = B[seed[c]].data();
            }
            double score[kSeedPairs];
            seed_scores(curves_a, curves_b, nB, score);
            for (size_t c = 0; c < kSeedPairs; c++) offer_bound(score[c], &bounds.row_best[i * kRanks]);
        }
    });
    morph_parallel_for(nB, kSeedPairs * nB + nA * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> ra(kSeedPairs * nB), dist;
        size_t near[kSeedPairs];
        for (size_t j = begin; j < end; j++) {
            nearest_sketches(&sketch_B[j * kSketchSegments], segments_A, nA, dist, near);
            const double* curves_a[kSeedPairs];
            const double* curves_b[kSeedPairs];
            for (size_t c = 0; c < kSeedPairs; c++) {
                resample_curve(rs, A[near[c]].data(), 0, nB, &ra[c * nB]);
                curves_a[c] = &ra[c * nB];
                curves_b[c] = B[j].data();
            }
            double score[kSeedPairs], best[kRanks];
            seed_scores(curves_a, curves_b, nB, score);
            std::fill(best, best + kRanks, inf);
            for (size_t c = 0; c < kSeedPairs; c++) offer_bound(score[c], best);
            bounds.col_bound[j] = best[kRanks - 1];
        }
    });
    return true;
}

// Votes the nearest-neighbour (linear false) or linear resampled-context
// scores of A against B into arr_votematrix, as q_vote_simmatrix votes the
// full matrix of q_compare_context_nn or q_compare_context_linear: entries
// that no voting step can pick are left at +infinity instead of scored.
void vote_resampled_contexts(const ValueMatrix& A, const ValueMatrix& B, bool linear, ValueMatrix& arr_votematrix)
{
    VoteBounds bounds;
    const bool pruned = vote_bounds(A, B, linear, bounds);
    ValueMatrix sim(A.size(), std::vector<double>(B.size(), 0.0));
    score_contexts(A, B, linear, pruned ? &bounds : nullptr, sim);
    q_vote_simmatrix(sim, 1, arr_votematrix);
}

// Bin counts of every context (row) of a matrix, n_bin per row.
std::vector<int> all_bin_counts(const ValueMatrix& contexts, double w, int n_bin)
{
    const size_t nb = static_cast<size_t>(n_bin);
    std::vector<int> counts(contexts.size() * nb, 0);
    morph_parallel_for(contexts.size(), contexts.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            for (double x : contexts[i]) counts[i * nb + bin_of(x, w, n_bin)]++;
    });
    return counts;
}

// The sorted distance contexts of a distance matrix, row by row.
void sorted_rows(const ValueMatrix& arr_dismatrix, ValueMatrix& contexts)
{
    contexts.assign(arr_dismatrix.size(), std::vector<double>());
    morph_parallel_for(arr_dismatrix.size(), arr_dismatrix.size() * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            contexts[i] = arr_dismatrix[i];
            q_sort1d_values(contexts[i]);
        }
    });
}

// The sorted Euclidean distance contexts of a point set, built row by row
// without the full distance matrix.
void euclidean_contexts(const std::vector<Coord3D_PCM>& points, ValueMatrix& contexts)
{
    const size_t n = points.size();
    contexts.assign(n, std::vector<double>());
    morph_parallel_for(n, n * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            std::vector<double> row(n);
            for (size_t j = 0; j < n; j++) row[j] = euclidean(points, i, j);
            q_sort1d_values(row);
            contexts[i] = std::move(row);
        }
    });
}

// Bytes of a matrix of r rows of c doubles, with the allocator's overhead of a row.
double matrix_bytes(size_t r, size_t c)
{
    constexpr double kRowOverhead = sizeof(std::vector<double>) + 16;
    return static_cast<double>(r) * (static_cast<double>(c) * sizeof(double) + kRowOverhead);
}

// Peak memory of corrset_seed: the two sets of contexts, one similarity matrix
// and the vote matrix; in geodesic mode the two distance matrices as well.
double seed_peak_bytes(size_t nA, size_t nB, bool geodesic)
{
    const double contexts = matrix_bytes(nA, nA) + matrix_bytes(nB, nB);
    const double peak = contexts + 2 * matrix_bytes(nA, nB);
    return geodesic ? peak + contexts : peak;
}

// The top vote of a vote row is unique: descending order is ascending order
// reversed, so ranks 0 and 1 are the last two of the ascending sort. Without
// a NaN those are the row's largest value and the next one of the multiset,
// so a unique maximum decides; a NaN stays where it stands, so then the exact
// sort decides.
int unique_top(const std::vector<double>& votes)
{
    const size_t n = votes.size();
    bool has_nan = false;
    size_t top = 0, n_top = 0;
    for (size_t j = 0; j < n; j++) {
        const double v = votes[j];
        // A NaN compares false with everything, so the running maximum below would pass over it;
        // the scan stops and its partial result is dropped for the sort.
        if (std::isnan(v)) {
            has_nan = true;
            break;
        }
        // The first entry is taken whatever its value, so a row of negative votes works too. A
        // larger value restarts the count, an equal one raises it: 3, 7, 7, 2 ends with a count of
        // 2 and no match, while 7, 7, 9 ends with a count of 1 and index 2.
        if (n_top == 0 || v > votes[top]) {
            top = j;
            n_top = 1;
        } else if (v == votes[top]) {
            n_top++;
        }
    }
    // A row with one entry has no runner-up to beat and gives -1, as an empty row does.
    if (!has_nan) return n_top == 1 && n > 1 ? static_cast<int>(top) : -1;
    // The sort reorders its argument, so it works on a copy; index leads from a rank back to the
    // column in votes. Reading rank n - 2 needs at least two entries, which the minimum set size
    // guarantees. A NaN in either of the last two ranks makes the comparison false and gives -1.
    std::vector<double> ranked = votes;
    std::vector<int> index;
    q_sort1d(ranked, index);
    return ranked[n - 1] > ranked[n - 2] ? index[n - 1] : -1;
}

// Used for the message alone; the comparison with the available memory is made in bytes.
constexpr double kBytesPerMB = 1024.0 * 1024.0;

// Steps 2 to 9 of corrset_seed, after its checks. Each similarity matrix
// votes and is freed before the next is built (the votes are added in the
// same order as when all are built first), and the Euclidean distance
// matrices are filled last, once the contexts are gone.
bool seed_steps(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method, int K,
                bool use_nn, bool use_linear, bool use_histogram, int n_bin, std::vector<Coord3D_PCM>& vec_A_norm,
                std::vector<Coord3D_PCM>& vec_B_norm, NEWMAT::Matrix& x4x4_A_norm, NEWMAT::Matrix& x4x4_B_norm,
                ValueMatrix& arr_dismatrix_A, ValueMatrix& arr_dismatrix_B, ValueMatrix& arr_votematrix,
                std::vector<int>& arr1d_A2Bindex)
{
    const size_t nA = vec_A.size(), nB = vec_B.size();
    vec_A_norm.clear();
    vec_B_norm.clear();
    arr_dismatrix_A.clear();
    arr_dismatrix_B.clear();
    arr_votematrix.clear();
    arr1d_A2Bindex.assign(nA, -1);

    printf("\t1. normalize two input point clouds \n");
    if (!q_normalize_points(vec_A, vec_A_norm, x4x4_A_norm) || !q_normalize_points(vec_B, vec_B_norm, x4x4_B_norm)) {
        fputs("ERROR: q_normalize_points() return false! \n", stderr);
        return false;
    }

    ValueMatrix context_A, context_B;
    if (n_method == 1) {
        printf("\t2. compute the Geodesic distance, and dismatrix \n");
        // Only NaN coordinates can make these fail; report it rather than go on.
        if (!q_compute_dismatrix_geodesic(vec_A_norm, K, arr_dismatrix_A) ||
            !q_compute_dismatrix_geodesic(vec_B_norm, K, arr_dismatrix_B)) {
            fputs("ERROR: q_compute_dismatrix_geodesic() return false! \n", stderr);
            return false;
        }
        printf("\t3. rescaling the point clouds B to A according to the average pairwise geodesic distance \n");
        const double mean_A = sum_all(arr_dismatrix_A) / (static_cast<double>(nA) * static_cast<double>(nA - 1));
        const double mean_B = sum_all(arr_dismatrix_B) / (static_cast<double>(nB) * static_cast<double>(nB - 1));
        const double f = mean_A / mean_B;
        printf("\t\t>>d_rescalefactor_B=%f\n", f);
        for (auto& row : arr_dismatrix_B)
            for (double& v : row) v *= f;
        printf("\t4. compute the context similarity use different methods \n");
        printf("\t\t>>sort dismatrix\n");
        sorted_rows(arr_dismatrix_A, context_A);
        sorted_rows(arr_dismatrix_B, context_B);
    } else {
        printf("\t2. compute the Euclidian distance, and dismatrix \n");
        printf("\t4. compute the context similarity use different methods \n");
        printf("\t\t>>sort dismatrix\n");
        euclidean_contexts(vec_A_norm, context_A);
        euclidean_contexts(vec_B_norm, context_B);
    }

    const struct {
        bool on;
        const char* compute_line;
        const char* vote_line;
        int method;
    } voters[] = {
        {use_nn, "\t\t>>compute the similarity based on NN interpolated distant context curve",
         "\t\t>>vote based on the arr_simmatrix_nn", 0},
        {use_linear, "\t\t>>compute the similarity based on Linear interpolated distant context curve",
         "\t\t>>vote based on the arr_simmatrix_linear", 1},
        {use_histogram, "\t\t>>compute the similarity based on Histogram curve of distant context",
         "\t\t>>vote based on the arr_simmatrix_histogram", 2},
    };
    // The comparisons and votes cannot fail on square contexts.
    for (const auto& voter : voters) {
        if (!voter.on) continue;
        printf("%s\n", voter.compute_line);
        if (voter.method == 2) {
            ValueMatrix sim;
            q_compare_context_histogram(context_A, context_B, n_bin, sim);
            q_vote_simmatrix(sim, 1, arr_votematrix);
        } else {
            q_vote_context_resampled(context_A, context_B, voter.method == 1, arr_votematrix);
        }
    }
    ValueMatrix().swap(context_A);
    ValueMatrix().swap(context_B);

    printf("\t5. vote and do initial match \n");
    for (const auto& voter : voters)
        if (voter.on) printf("%s\n", voter.vote_line);
    if (n_method == 0) {
        q_compute_dismatrix_euclidian(vec_A_norm, arr_dismatrix_A);
        q_compute_dismatrix_euclidian(vec_B_norm, arr_dismatrix_B);
    }
    if (arr_votematrix.empty()) {
        // No voter among the first three: the ranking sort refuses the empty matrix.
        fputs("ERROR: Input array is null! \n", stderr);
        fputs("ERROR: q_sort2d() return false! \n", stderr);
        return false;
    }
    // Only a unique top vote makes a match.
    morph_parallel_for(nA, nB, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) arr1d_A2Bindex[i] = unique_top(arr_votematrix[i]);
    });

    printf("\tInitial match exit sucess!\n");
    return true;
}

} // namespace

bool q_compute_dismatrix_euclidian(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix)
{
    if (vec_input.empty()) {
        fputs("ERROR: q_compute_dismatrix_euclidian: Input array is null! \n", stderr);
        return false;
    }
    if (!arr_dismatrix.empty()) {
        fputs("WARNING: q_compute_dismatrix_euclidian: arr_dismatrix is not empty, original data will be deleted! \n",
              stderr);
        arr_dismatrix.clear();
    }
    const size_t n = vec_input.size();
    arr_dismatrix.assign(n, std::vector<double>(n, -1.0));
    morph_parallel_for(n, n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            for (size_t j = 0; j < n; j++) arr_dismatrix[i][j] = euclidean(vec_input, i, j);
    });
    return true;
}

bool q_compute_dismatrix(std::vector<Coord3D_PCM> vec_input, ValueMatrix& arr_dismatrix)
{
    if (vec_input.empty()) {
        fputs("ERROR: q_compute_dismatrix: Input array is null! \n", stderr);
        return false;
    }
    const size_t n = vec_input.size();
    arr_dismatrix.clear();
    arr_dismatrix.assign(n, std::vector<double>(n, 0.0));
    // Only the sorted values are kept, so the index of the sort is not built.
    morph_parallel_for(n, n * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            for (size_t j = 0; j < n; j++) arr_dismatrix[i][j] = squared_distance(vec_input[i], vec_input[j]);
            q_sort1d_values(arr_dismatrix[i]);
        }
    });
    return true;
}

bool q_compute_dismatrix_geodesic(std::vector<Coord3D_PCM> vec_input, int K, ValueMatrix& arr_dismatrix)
{
    if (vec_input.empty()) {
        fputs("ERROR: q_compute_dismatrix_geodesic: Input array is empty! \n", stderr);
        return false;
    }
    const size_t n = vec_input.size();
    if (K < 2 || static_cast<size_t>(K) > n) {
        fputs("ERROR: q_compute_dismatrix_geodesic: Input K is invalid! \n", stderr);
        return false;
    }
    if (!arr_dismatrix.empty()) {
        fputs("WARNING: q_compute_dismatrix_geodesic: Input arr_dismatrix is not empty, original data will be "
              "deleted! \n",
              stderr);
        arr_dismatrix.clear();
    }

    // Keep rank 0 (the point itself) and its K nearest other points of each
    // row of the Euclidean matrix; only those ranks of the row sort are taken.
    // The Euclidean entries are recomputed where needed instead of kept.
    const size_t n_keep = std::min(static_cast<size_t>(K) + 1, n);
    ValueMatrix G(n, std::vector<double>(n, kUnreachable));
    morph_parallel_for(n, n, [&](size_t begin, size_t end) {
        std::vector<double> row(n);
        std::vector<int> nearest;
        for (size_t i = begin; i < end; i++) {
            for (size_t j = 0; j < n; j++) row[j] = euclidean(vec_input, i, j);
            q_sort1d_first_ranks(row, n_keep, nearest);
            for (int c : nearest) G[i][static_cast<size_t>(c)] = row[static_cast<size_t>(c)];
        }
    });

    // One joining pass connects every component; a second failure can only
    // come from NaN or huge coordinates, and would otherwise never end.
    bool joined = false;
    while (true) {
        symmetrize(G);
        shortest_paths(G);
        if (!has_unreachable(G)) break;
        if (joined) {
            fputs("ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n", stderr);
            return false;
        }
        join_components(find_components(G), vec_input, G);
        joined = true;
    }
    arr_dismatrix = std::move(G);
    return true;
}

bool q_compare_context_nn(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                          ValueMatrix& arr_simmatrix)
{
    if (!check_context_inputs(arr_dismatrix_A, arr_dismatrix_B)) return false;
    shape_simmatrix(arr_dismatrix_A.size(), arr_dismatrix_B.size(), arr_simmatrix);
    score_contexts(arr_dismatrix_A, arr_dismatrix_B, false, nullptr, arr_simmatrix);
    return true;
}

bool q_compare_context_linear(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B,
                              ValueMatrix& arr_simmatrix)
{
    if (!check_context_inputs(arr_dismatrix_A, arr_dismatrix_B)) return false;
    shape_simmatrix(arr_dismatrix_A.size(), arr_dismatrix_B.size(), arr_simmatrix);
    score_contexts(arr_dismatrix_A, arr_dismatrix_B, true, nullptr, arr_simmatrix);
    return true;
}

bool q_vote_context_resampled(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, bool b_linear,
                              ValueMatrix& arr_votematrix)
{
    if (!check_context_inputs(arr_dismatrix_A, arr_dismatrix_B)) return false;
    vote_resampled_contexts(arr_dismatrix_A, arr_dismatrix_B, b_linear, arr_votematrix);
    return true;
}

bool q_compare_context_histogram(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, int n_bin,
                                 ValueMatrix& arr_simmatrix)
{
    if (!check_context_inputs(arr_dismatrix_A, arr_dismatrix_B)) return false;
    if (n_bin < 1) {
        fputs("ERROR: n_bin should > 0! \n", stderr);
        return false;
    }
    const size_t nA = arr_dismatrix_A.size(), nB = arr_dismatrix_B.size();
    shape_simmatrix(nA, nB, arr_simmatrix);

    double c = 0;
    for (const ValueMatrix* m : {&arr_dismatrix_A, &arr_dismatrix_B})
        for (const auto& row : *m)
            for (double x : row)
                if (x > c) c = x;
    const double w = c / n_bin;

    // Each context's histogram once; the integer sums do not depend on order.
    const size_t nb = static_cast<size_t>(n_bin);
    const std::vector<int> count_A = all_bin_counts(arr_dismatrix_A, w, n_bin);
    const std::vector<int> count_B = all_bin_counts(arr_dismatrix_B, w, n_bin);
    morph_parallel_for(nA, nB * nb, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            const int* ca = &count_A[i * nb];
            for (size_t j = 0; j < nB; j++) {
                const int* cb = &count_B[j * nb];
                long long score = 0;
                for (size_t b = 0; b < nb; b++) {
                    const long long d = static_cast<long long>(ca[b]) - cb[b];
                    score += d * d;
                }
                arr_simmatrix[i][j] = static_cast<double>(score);
            }
        }
    });
    return true;
}

bool corrset_seed(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method, int K,
                  const int arr_voter[kFlagCount], int n_bin, std::vector<Coord3D_PCM>& vec_A_norm,
                  std::vector<Coord3D_PCM>& vec_B_norm, NEWMAT::Matrix& x4x4_A_norm, NEWMAT::Matrix& x4x4_B_norm,
                  ValueMatrix& arr_dismatrix_A, ValueMatrix& arr_dismatrix_B, ValueMatrix& arr_votematrix,
                  std::vector<int>& arr1d_A2Bindex)
{
    // Fewer points than this leave too few ranks to vote with.
    constexpr size_t kMinPoints = 5;
    const size_t nA = vec_A.size(), nB = vec_B.size();
    if (nB < kMinPoints || nA < kMinPoints) {
        fputs("ERROR: Input array/arrays should have more than 4 points! \n", stderr);
        return false;
    }
    if (n_method != 0 && n_method != 1) {
        fputs("ERROR: n_method shoud be 0:(Euclidian based) or 1:(Geodesic based)! \n", stderr);
        return false;
    }
    if (n_method == 1 && (K < 2 || static_cast<size_t>(K) > nA || static_cast<size_t>(K) > nB)) {
        fputs("ERROR: K is invalid! \n", stderr);
        return false;
    }
    bool any_voter = false;
    if (arr_voter != nullptr)
        for (int i = 0; i < kFlagCount; i++)
            if (arr_voter[i] != 0) any_voter = true;
    if (!any_voter) {
        fputs("ERROR: At least 1 voter needed! \n", stderr);
        return false;
    }
    const bool use_nn = arr_voter[0] != 0, use_linear = arr_voter[1] != 0, use_histogram = arr_voter[2] != 0;
    if (use_histogram && n_bin <= 1) {
        fputs("ERROR: n_bin should > 1! \n", stderr);
        return false;
    }
    // Refuse what cannot fit rather than be killed half way.
    const double need = seed_peak_bytes(nA, nB, n_method == 1),
                 avail = morph::memory_budget(morph::MemoryScope::in_use);
    if (need > avail) {
        fprintf(stderr,
                "ERROR: corrset_seed: point sets of %ld and %ld points need about %.0f MB of memory, more than the "
                "%.0f MB available! \n",
                static_cast<long>(nA), static_cast<long>(nB), need / kBytesPerMB, avail / kBytesPerMB);
        return false;
    }

    try {
        return seed_steps(vec_A, vec_B, n_method, K, use_nn, use_linear, use_histogram, n_bin, vec_A_norm, vec_B_norm,
                          x4x4_A_norm, x4x4_B_norm, arr_dismatrix_A, arr_dismatrix_B, arr_votematrix, arr1d_A2Bindex);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "ERROR: corrset_seed: out of memory for point sets of %ld and %ld points! \n",
                static_cast<long>(nA), static_cast<long>(nB));
        return false;
    }
}
