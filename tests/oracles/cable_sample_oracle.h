// The cable sample as first written: each pass of the marks sums the cable
// afresh.
#ifndef TESTS_ORACLES_CABLE_SAMPLE_ORACLE_H
#define TESTS_ORACLES_CABLE_SAMPLE_ORACLE_H

#include "correspondence/corrset_distance.h"
#include "verdict/cable_sample.h"

#include <cmath>
#include <vector>

namespace oracle
{

// Picks at most n_max nodes spread evenly along the cable. Marks are laid at equal spacing, and a
// bisection looks for a large number of marks whose nodes still fit the limit.
inline void sample_cable(const morph::PointSet& points, const std::vector<int>& parents, size_t n_max,
                         morph::CableSample& sample)
{
    constexpr double kEndShare = 0.5;
    constexpr size_t kMostMarksPerNode = 64;
    // A negative, out of range or self-referring parent counts as none, so such a node has no
    // edge.
    const auto has_parent = [&](size_t j) {
        return j < parents.size() && parents[j] >= 0 && static_cast<size_t>(parents[j]) < parents.size() &&
               static_cast<size_t>(parents[j]) != j;
    };
    sample = morph::CableSample();
    const size_t n = points.size();
    if (n <= n_max) {
        for (size_t j = 0; j < n; j++) sample.nodes.push_back(j);
        return;
    }
    std::vector<char> chosen(n, 0);
    std::vector<size_t> children(n, 0);
    for (size_t j = 0; j < n; j++)
        if (has_parent(j)) children[static_cast<size_t>(parents[j])]++;
    size_t n_ends = 0;
    // An end is a node without a parent or with other than exactly one child: roots, tips and
    // branch points.
    for (size_t j = 0; j < n; j++)
        if (!has_parent(j) || children[j] != 1) n_ends++;
    for (size_t j = 0; j < n; j++)
        if (has_parent(j))
            sample.cable_length +=
                std::sqrt(morph::squared_distance(points[j], points[static_cast<size_t>(parents[j])]));
    // The negated test also catches NaN. Without a usable length the nodes are spread by index
    // instead: n = 10 and n_max = 4 choose 0, 2, 5 and 7.
    if (!(sample.cable_length > 0) || !std::isfinite(sample.cable_length)) {
        sample.cable_length = std::isfinite(sample.cable_length) ? sample.cable_length : 0;
        for (size_t k = 0; k < n_max; k++) chosen[k * n / n_max] = 1;
    } else {
        // With n_max = 100, ends are kept only while there are at most 50, which leaves half of
        // the sample for the marks.
        const bool keep_ends = static_cast<double>(n_ends) <= kEndShare * static_cast<double>(n_max);
        if (keep_ends)
            for (size_t j = 0; j < n; j++)
                if (!has_parent(j) || children[j] != 1) chosen[j] = 1;
        sample.kept_ends = keep_ends ? n_ends : 0;
        // Marks lie in the middle of their stretches: a cable of 10 with 5 marks has them at 1, 3,
        // 5, 7 and 9. Each goes to the first node, in index order, whose running length reaches
        // it. Returns the number of chosen nodes, kept ends included.
        const auto lay_marks = [&](size_t marks, std::vector<char>& out) {
            out = chosen;
            const double spacing = sample.cable_length / static_cast<double>(marks);
            size_t k = 1, count = 0;
            double along = 0;
            for (size_t j = 0; j < n && k <= marks; j++) {
                if (!has_parent(j)) continue;
                along += std::sqrt(morph::squared_distance(points[j], points[static_cast<size_t>(parents[j])]));
                if ((static_cast<double>(k) - 0.5) * spacing > along) continue;
                if (out[j] == 0) count++;
                out[j] = 1;
                while (k <= marks && (static_cast<double>(k) - 0.5) * spacing <= along) k++;
            }
            return sample.kept_ends + count;
        };
        std::vector<char> laid;
        // lo marks always fit, since each mark adds at most one node to the kept ends. hi is an
        // upper limit that is itself never tried.
        size_t lo = n_max - sample.kept_ends, hi = kMostMarksPerNode * n + 1;
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            (lay_marks(mid, laid) <= n_max ? lo : hi) = mid;
        }
        // laid holds the last count tried, which may have been too many, so the marks are laid
        // again for lo.
        lay_marks(lo, laid);
        chosen.swap(laid);
        sample.spacing = sample.cable_length / static_cast<double>(lo);
    }
    for (size_t j = 0; j < n; j++)
        if (chosen[j] != 0) sample.nodes.push_back(j);
}

} // namespace oracle

#endif
