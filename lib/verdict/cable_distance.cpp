#include "verdict/cable_distance.h"

#include "correspondence/corrset_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <type_traits>

namespace morph
{

namespace
{

// Segments per leaf box: a few, so that a query tests few boxes and few segments.
constexpr uint32_t kLeafSegments = 4;

double axis_value(const MatchPoint& p, int axis)
{
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

// Squared distance of a query to a box (0 inside it).
double box_distance2(const CableBox& box, const double q[3])
{
    double s = 0;
    for (int k = 0; k < 3; k++) {
        const double d = q[k] < box.lo[k] ? box.lo[k] - q[k] : (q[k] > box.hi[k] ? q[k] - box.hi[k] : 0);
        s += d * d;
    }
    return s;
}

// The nearest point of segment a-b to q, as its parameter along the segment.
double segment_parameter(const MatchPoint& a, const MatchPoint& b, const MatchPoint& q)
{
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double len2 = ex * ex + ey * ey + ez * ez;
    if (!(len2 > 0)) return 0;
    const double t = ((q.x - a.x) * ex + (q.y - a.y) * ey + (q.z - a.z) * ez) / len2;
    return std::clamp(t, 0.0, 1.0);
}

MatchPoint along(const MatchPoint& a, const MatchPoint& b, double t)
{
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

double distance2(const MatchPoint& a, const MatchPoint& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Twice a segment's midpoint, its three axes together so that one look-up
// reads them all.
using Mid = std::array<double, 3>;

// Splits segments [begin, end) of `order` at the median of their midpoints
// along the widest side, recursively; boxes are appended depth first, a
// leaf's box from its segments, an inner one as the union of its children's.
// mids[s][k]: twice segment s's midpoint on axis k.
uint32_t build_box(const CableIndex& index, const std::vector<Mid>& mids, std::vector<uint32_t>& order, uint32_t begin,
                   uint32_t end, std::vector<CableBox>& boxes)
{
    CableBox box{};
    box.begin = begin;
    box.end = end;
    box.left = box.right = 0;
    for (int k = 0; k < 3; k++) {
        box.lo[k] = std::numeric_limits<double>::infinity();
        box.hi[k] = -std::numeric_limits<double>::infinity();
    }
    const uint32_t at = static_cast<uint32_t>(boxes.size());
    if (end - begin <= kLeafSegments) {
        for (uint32_t s = begin; s < end; s++)
            for (int k = 0; k < 3; k++) {
                const double va = axis_value(index.a[order[s]], k), vb = axis_value(index.b[order[s]], k);
                box.lo[k] = std::min(box.lo[k], std::min(va, vb));
                box.hi[k] = std::max(box.hi[k], std::max(va, vb));
            }
        boxes.push_back(box);
        return at;
    }
    boxes.push_back(box);
    double lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        lo[k] = std::numeric_limits<double>::infinity();
        hi[k] = -lo[k];
    }
    for (uint32_t s = begin; s < end; s++) {
        const Mid& m = mids[order[s]];
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], m[k]);
            hi[k] = std::max(hi[k], m[k]);
        }
    }
    double spread[3];
    for (int k = 0; k < 3; k++) spread[k] = hi[k] - lo[k];
    int axis = 0;
    for (int k = 1; k < 3; k++)
        if (spread[k] > spread[axis]) axis = k;
    const uint32_t half = begin + (end - begin) / 2;
    // Ties by index, so that the build does not depend on the sort's order.
    std::nth_element(order.begin() + begin, order.begin() + half, order.begin() + end, [&](uint32_t p, uint32_t q) {
        const double mp = mids[p][static_cast<size_t>(axis)], mq = mids[q][static_cast<size_t>(axis)];
        return mp < mq || (mp == mq && p < q);
    });
    const uint32_t left = build_box(index, mids, order, begin, half, boxes);
    const uint32_t right = build_box(index, mids, order, half, end, boxes);
    CableBox& self = boxes[at];
    self.left = left;
    self.right = right;
    for (int k = 0; k < 3; k++) {
        self.lo[k] = std::min(boxes[left].lo[k], boxes[right].lo[k]);
        self.hi[k] = std::max(boxes[left].hi[k], boxes[right].hi[k]);
    }
    return at;
}

} // namespace

void tree_links(const std::vector<int>& parents, size_t n_points, std::vector<std::pair<int, int>>& links,
                std::vector<int>& alone)
{
    links.clear();
    alone.clear();
    std::vector<char> linked(n_points, 0);
    for (size_t j = 0; j < n_points && j < parents.size(); j++) {
        const int p = parents[j];
        if (p < 0 || static_cast<size_t>(p) >= n_points || static_cast<size_t>(p) == j) continue;
        links.emplace_back(static_cast<int>(j), p);
        linked[j] = linked[static_cast<size_t>(p)] = 1;
    }
    for (size_t j = 0; j < n_points; j++)
        if (linked[j] == 0) alone.push_back(static_cast<int>(j));
}

void cable_index_build(const PointSet& points, const std::vector<std::pair<int, int>>& links,
                       const std::vector<int>& alone, CableIndex& index)
{
    CableIndex raw;
    const auto add = [&](int i, int j) {
        const MatchPoint& a = points[static_cast<size_t>(i)];
        const MatchPoint& b = points[static_cast<size_t>(j)];
        if (!finite_point(a) || !finite_point(b)) return;
        raw.a.push_back(a);
        raw.b.push_back(b);
        raw.node_a.push_back(i);
        raw.node_b.push_back(j);
    };
    const size_t most = links.size() + alone.size();
    raw.a.reserve(most);
    raw.b.reserve(most);
    raw.node_a.reserve(most);
    raw.node_b.reserve(most);
    for (const auto& [i, j] : links) add(i, j);
    for (int i : alone) add(i, i);
    index = CableIndex();
    if (raw.a.empty()) return;
    std::vector<uint32_t> order(raw.a.size());
    std::iota(order.begin(), order.end(), 0u);
    std::vector<Mid> mids(raw.a.size());
    for (size_t s = 0; s < raw.a.size(); s++)
        for (int k = 0; k < 3; k++) mids[s][static_cast<size_t>(k)] = axis_value(raw.a[s], k) + axis_value(raw.b[s], k);
    // Fewer boxes than segments: a split leaf holds at least two, and a
    // binary tree has fewer inner nodes than leaves (pages never written
    // cost no memory).
    index.boxes.reserve(raw.a.size());
    build_box(raw, mids, order, 0, static_cast<uint32_t>(order.size()), index.boxes);
    // Each array reordered and its unordered copy freed before the next, so
    // that a large tree's build holds little beside the index.
    std::vector<Mid>().swap(mids);
    const auto reorder = [&order](auto& from, auto& to) {
        to.reserve(order.size());
        for (uint32_t s : order) to.push_back(from[s]);
        std::remove_reference_t<decltype(from)>().swap(from);
    };
    reorder(raw.a, index.a);
    reorder(raw.b, index.b);
    reorder(raw.node_a, index.node_a);
    reorder(raw.node_b, index.node_b);
}

double segment_distance(const MatchPoint& a, const MatchPoint& b, const MatchPoint& query)
{
    return std::sqrt(distance2(along(a, b, segment_parameter(a, b, query)), query));
}

CableHit cable_nearest(const CableIndex& index, const MatchPoint& query)
{
    CableHit hit;
    if (index.boxes.empty() || !finite_point(query)) return hit;
    const double q[3] = {query.x, query.y, query.z};
    double best = std::numeric_limits<double>::infinity();
    size_t best_segment = 0;
    double best_t = 0;
    uint32_t stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const CableBox& box = index.boxes[stack[--top]];
        if (box_distance2(box, q) > best) continue;
        if (box.left == 0) {
            for (uint32_t s = box.begin; s < box.end; s++) {
                const double t = segment_parameter(index.a[s], index.b[s], query);
                const double d2 = distance2(along(index.a[s], index.b[s], t), query);
                if (d2 < best || (d2 == best && s < best_segment)) {
                    best = d2;
                    best_segment = s;
                    best_t = t;
                }
            }
            continue;
        }
        // The nearer child is searched first (pushed last).
        const CableBox& l = index.boxes[box.left];
        const CableBox& r = index.boxes[box.right];
        const bool left_first = box_distance2(l, q) <= box_distance2(r, q);
        stack[top++] = left_first ? box.right : box.left;
        stack[top++] = left_first ? box.left : box.right;
    }
    if (!std::isfinite(best)) return hit;
    hit.distance = std::sqrt(best);
    hit.point = along(index.a[best_segment], index.b[best_segment], best_t);
    hit.node = best_t <= 0.5 ? index.node_a[best_segment] : index.node_b[best_segment];
    hit.segment = static_cast<int>(best_segment);
    return hit;
}

} // namespace morph
