// The cable index's build as first written: the midpoints axis by axis,
// each box's spread in a pass per axis.
#ifndef TESTS_ORACLES_CABLE_INDEX_ORACLE_H
#define TESTS_ORACLES_CABLE_INDEX_ORACLE_H

#include "correspondence/corrset_checks.h"
#include "verdict/cable_distance.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace oracle
{

inline double axis_value(const morph::MatchPoint& p, int axis)
{
    // Every axis other than 0 and 1 reads z.
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

// Builds the box over order[begin, end) and, recursively, those below it, and returns its position
// in boxes. It permutes order in place, while index and mids stay in input order and are read
// through order.
inline uint32_t build_box(const morph::CableIndex& index, const std::vector<double> (&mids)[3],
                          std::vector<uint32_t>& order, uint32_t begin, uint32_t end,
                          std::vector<morph::CableBox>& boxes)
{
    morph::CableBox box{};
    box.begin = begin;
    box.end = end;
    box.left = box.right = 0;
    for (int k = 0; k < 3; k++) {
        // Inverted bounds, so that the first point replaces both.
        box.lo[k] = std::numeric_limits<double>::infinity();
        box.hi[k] = -std::numeric_limits<double>::infinity();
    }
    const uint32_t at = static_cast<uint32_t>(boxes.size());
    // Up to four segments make a leaf, which keeps left and right at 0. Box 0 is the root and
    // never a child, so 0 can stand for no child.
    if (end - begin <= 4) {
        for (uint32_t s = begin; s < end; s++)
            for (int k = 0; k < 3; k++) {
                const double va = axis_value(index.a[order[s]], k), vb = axis_value(index.b[order[s]], k);
                box.lo[k] = std::min(box.lo[k], std::min(va, vb));
                box.hi[k] = std::max(box.hi[k], std::max(va, vb));
            }
        boxes.push_back(box);
        return at;
    }
    // The parent is stored before its children, so the root is box 0 and a left child sits
    // directly after its parent. Its bounds are filled in at the end.
    boxes.push_back(box);
    double spread[3];
    for (int k = 0; k < 3; k++) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (uint32_t s = begin; s < end; s++) {
            lo = std::min(lo, mids[k][order[s]]);
            hi = std::max(hi, mids[k][order[s]]);
        }
        spread[k] = hi - lo;
    }
    int axis = 0;
    // The strict comparison keeps the lower axis when spreads are equal.
    for (int k = 1; k < 3; k++)
        if (spread[k] > spread[axis]) axis = k;
    // Ten segments split into 5 and 5, and five into 2 and 3, so neither half is ever empty.
    const uint32_t half = begin + (end - begin) / 2;
    const std::vector<double>& mid = mids[axis];
    // Ties by index, so that the build does not depend on the sort's order.
    std::nth_element(order.begin() + begin, order.begin() + half, order.begin() + end,
                     [&](uint32_t p, uint32_t q) { return mid[p] < mid[q] || (mid[p] == mid[q] && p < q); });
    const uint32_t left = build_box(index, mids, order, begin, half, boxes);
    const uint32_t right = build_box(index, mids, order, half, end, boxes);
    // Taken only after both recursive calls, since their push_back can reallocate boxes and would
    // leave an earlier reference dangling.
    morph::CableBox& self = boxes[at];
    self.left = left;
    self.right = right;
    for (int k = 0; k < 3; k++) {
        self.lo[k] = std::min(boxes[left].lo[k], boxes[right].lo[k]);
        self.hi[k] = std::max(boxes[left].hi[k], boxes[right].hi[k]);
    }
    return at;
}

// Turns links and lone nodes into segments, builds the boxes, then stores the segments in box
// order. A lone node becomes a segment from the node to itself.
inline void cable_index_build(const morph::PointSet& points, const std::vector<std::pair<int, int>>& links,
                              const std::vector<int>& alone, morph::CableIndex& index)
{
    morph::CableIndex raw;
    const auto add = [&](int i, int j) {
        const morph::MatchPoint& a = points[static_cast<size_t>(i)];
        const morph::MatchPoint& b = points[static_cast<size_t>(j)];
        // One non-finite end drops the whole segment; a NaN midpoint would break the ordering that
        // nth_element needs.
        if (!morph::finite_point(a) || !morph::finite_point(b)) return;
        raw.a.push_back(a);
        raw.b.push_back(b);
        raw.node_a.push_back(i);
        raw.node_b.push_back(j);
    };
    for (const auto& [i, j] : links) add(i, j);
    for (int i : alone) add(i, i);
    // Reset before the early return, so input without usable segments gives an empty index.
    index = morph::CableIndex();
    if (raw.a.empty()) return;
    std::vector<uint32_t> order(raw.a.size());
    std::iota(order.begin(), order.end(), 0u);
    std::vector<double> mids[3];
    for (int k = 0; k < 3; k++) {
        mids[k].resize(raw.a.size());
        // The sum is left unhalved: doubling every midpoint changes neither their order nor which
        // axis spreads widest.
        for (size_t s = 0; s < raw.a.size(); s++) mids[k][s] = axis_value(raw.a[s], k) + axis_value(raw.b[s], k);
    }
    build_box(raw, mids, order, 0, static_cast<uint32_t>(order.size()), index.boxes);
    // Copying in the final order lets a box's begin and end address the stored segments directly.
    for (uint32_t s : order) {
        index.a.push_back(raw.a[s]);
        index.b.push_back(raw.b[s]);
        index.node_a.push_back(raw.node_a[s]);
        index.node_b.push_back(raw.node_b[s]);
    }
}

} // namespace oracle

#endif
