#include "correspondence/icp_pairing.h"

#include "correspondence/corrset_checks.h"
#include "support/order_statistics.h"
#include "support/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace morph
{

namespace
{

// Fewest share of a direction's points taken as its overlap: below it a
// registration has too little in common to be trusted anyway.
constexpr double kMinOverlapShare = 0.1;
// Power of the share in the cost: with 1.5, a cut lies where the next
// distance is about twice the RMS of those below it (sqrt(1 + 2 * 1.5)), a
// few per cent into the tail of a jitter's distances, and losing half the
// points costs 2.8 times the RMS. Higher powers keep more of what lies just
// beyond a partial tree's end, and converge slowly there.
constexpr double kOverlapPower = 1.5;
// About the elementary steps of one nearest-point search, so that a pass is
// split over threads only where it is long enough.
constexpr size_t kQueryWork = 512;

const double kInf = std::numeric_limits<double>::infinity();

// Each query's nearest tree point and its distance (partner -1 and +inf for
// none). Each part writes only its own queries' entries.
void nearest_pass(int threads, const PointSet& queries, const KdTree& tree, std::vector<int>& partner,
                  std::vector<double>& dist)
{
    partner.assign(queries.size(), -1);
    dist.assign(queries.size(), kInf);
    if (tree.x.empty()) return;
    parallel_for(threads, queries.size(), kQueryWork, [&](size_t begin, size_t end) {
        // Points in file order follow the cable, so the last answer's leaf
        // is near the next.
        uint32_t hint = kdtree_first_leaf(tree);
        for (size_t i = begin; i < end; i++) {
            double d2;
            const int j = kdtree_nearest(tree, queries[i], d2, hint);
            if (j < 0 || !std::isfinite(d2)) continue;
            partner[i] = j;
            dist[i] = std::sqrt(d2);
        }
    });
}

// Bits of the digit of each pass of the radix sort.
constexpr int kRadixBits = 11;

} // namespace

void nearest_distances(int threads, const PointSet& queries, const KdTree& tree, std::vector<double>& dist)
{
    std::vector<int> partner;
    nearest_pass(threads, queries, tree, partner, dist);
}

void sort_distances(std::vector<double>& values)
{
    // The bits of a non-negative double, read as an unsigned integer, rise
    // with its value: an LSD radix sort of them sorts the values.
    const size_t n = values.size();
    std::vector<uint64_t> keys(n), spare(n);
    for (size_t i = 0; i < n; i++) std::memcpy(&keys[i], &values[i], sizeof(double));
    constexpr size_t kBuckets = size_t{1} << kRadixBits;
    std::vector<size_t> count(kBuckets);
    for (int shift = 0; shift < 64; shift += kRadixBits) {
        std::fill(count.begin(), count.end(), 0);
        for (uint64_t k : keys) count[(k >> shift) & (kBuckets - 1)]++;
        // A digit that all keys share moves nothing.
        if (n == 0 || count[(keys[0] >> shift) & (kBuckets - 1)] == n) continue;
        size_t at = 0;
        for (size_t& c : count) {
            const size_t here = c;
            c = at;
            at += here;
        }
        for (uint64_t k : keys) spare[count[(k >> shift) & (kBuckets - 1)]++] = k;
        keys.swap(spare);
    }
    for (size_t i = 0; i < n; i++) std::memcpy(&values[i], &keys[i], sizeof(double));
}

namespace
{

// The kept pairs of one direction.
struct DirectionCut {
    size_t n_paired = 0; // queries with a partner
    size_t n_kept = 0;
    double sum = 0; // of the kept distances, in query order
    double rms = 0; // of the kept distances
};

// Cuts one direction at its overlap_count for the score, and appends the
// pairs of the chosen cut in query order.
DirectionCut cut_direction(const std::vector<int>& partner, const std::vector<double>& dist, ICPCut rule,
                           std::vector<int>& arr_query_index, std::vector<int>& arr_tree_index)
{
    DirectionCut cut;
    std::vector<double> sorted;
    sorted.reserve(dist.size());
    for (size_t i = 0; i < dist.size(); i++)
        if (partner[i] >= 0) sorted.push_back(dist[i]);
    cut.n_paired = sorted.size();
    if (sorted.empty()) return cut;
    sort_distances(sorted);
    const double threshold = sorted[overlap_count(sorted) - 1];
    const double median = morph::median_of_sorted(sorted);
    const double fit_threshold = rule == ICPCut::overlap ? threshold : kMedianCutFactor * median;
    // Squares relative to the largest distance, which cannot overflow.
    const double scale = sorted.back() > 0 ? sorted.back() : 1;
    double sum2 = 0;
    for (size_t i = 0; i < dist.size(); i++) {
        if (partner[i] < 0) continue;
        if (dist[i] <= threshold) {
            cut.sum += dist[i];
            sum2 += (dist[i] / scale) * (dist[i] / scale);
            cut.n_kept++;
        }
        if (dist[i] <= fit_threshold) {
            arr_query_index.push_back(static_cast<int>(i));
            arr_tree_index.push_back(partner[i]);
        }
    }
    cut.rms = scale * std::sqrt(sum2 / static_cast<double>(cut.n_kept));
    return cut;
}

double direction_cost(const DirectionCut& cut)
{
    const double share = static_cast<double>(cut.n_kept) / static_cast<double>(cut.n_paired);
    return cut.rms / std::pow(share, kOverlapPower);
}

} // namespace

size_t overlap_count(const std::vector<double>& sorted)
{
    const size_t n = sorted.size();
    const double scale = sorted.back();
    if (!(scale > 0)) return n;
    const size_t k_min = std::max<size_t>(1, static_cast<size_t>(std::ceil(kMinOverlapShare * static_cast<double>(n))));
    double sum2 = 0, best = kInf;
    size_t best_k = n;
    for (size_t k = 1; k <= n; k++) {
        const double d = sorted[k - 1] / scale;
        sum2 += d * d;
        if (k < k_min) continue;
        const double share = static_cast<double>(k) / static_cast<double>(n);
        const double psi = std::sqrt(sum2 / static_cast<double>(k)) / std::pow(share, kOverlapPower);
        if (psi <= best) {
            best = psi;
            best_k = k;
        }
    }
    return best_k;
}

void score_icp_pairs(const PointSet& points_a, const KdTree& kdtree_a, const PointSet& points_b, const AffineRows& rows,
                     ICPCut rule, int threads, ICPPairs& pairs, ICPPairScore& score, const std::atomic<bool>* cancel)
{
    const auto cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
    pairs.index_a.clear();
    pairs.index_b.clear();
    score = ICPPairScore();
    // A point of B that is not finite, or overflows when moved, stays
    // non-finite and so is neither a query nor in the tree.
    PointSet moved(points_b.size());
    parallel_for(threads, points_b.size(), 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            moved[i] = apply_affine(rows, points_b[i]);
            if (!finite_point(points_b[i])) moved[i].x = kInf;
        }
    });
    // Each pass over a million points takes a good part of a second.
    if (cancelled()) return;
    KdTree kdtree_moved;
    kdtree_build(moved, kdtree_moved);

    std::vector<int> partner;
    std::vector<double> dist;
    if (cancelled()) return;
    nearest_pass(threads, moved, kdtree_a, partner, dist);
    const DirectionCut from_b = cut_direction(partner, dist, rule, pairs.index_b, pairs.index_a);
    if (cancelled()) return;
    nearest_pass(threads, points_a, kdtree_moved, partner, dist);
    const DirectionCut from_a = cut_direction(partner, dist, rule, pairs.index_a, pairs.index_b);
    if (from_b.n_kept == 0 || from_a.n_kept == 0) return;

    score.n_kept = static_cast<int>(from_b.n_kept + from_a.n_kept);
    score.d_mean = (from_b.sum + from_a.sum) / score.n_kept;
    score.share_b = static_cast<double>(from_b.n_kept) / static_cast<double>(from_b.n_paired);
    score.share_a = static_cast<double>(from_a.n_kept) / static_cast<double>(from_a.n_paired);
    score.cost = direction_cost(from_b) / 2 + direction_cost(from_a) / 2;
}

} // namespace morph
