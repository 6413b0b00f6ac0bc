/*
 * Finds the point of a tree's cable, the straight segments between linked nodes, that lies nearest
 * to a query point. sample_links reduces a parent list to links between sampled nodes, plus the
 * nodes left without one. cable_index_build turns both into segments and has build_box group them
 * under nested boxes. cable_nearest then walks those boxes and skips the ones too far away to
 * matter. The index must be built before it is queried, and queries only read it.
 */
#include "registration/cable_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace morph
{

namespace
{

// Segments per leaf box: a few, so that a query tests few boxes and few segments.
constexpr uint32_t kLeafSegments = 4;

// Applied to segment ends and to queries: a NaN would make every comparison false and so upset the
// ordering that the median split relies on.
bool finite_point(const Coord3D_PCM& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

double axis_value(const Coord3D_PCM& p, int axis)
{
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

// Squared distance of a query to a box (0 inside it).
double box_distance2(const CableBox& box, const double q[3])
{
    // Only the axes on which q lies outside add to the sum: with a side from 0 to 10, q = 13 adds
    // 9 and q = 4 adds nothing.
    double s = 0;
    for (int k = 0; k < 3; k++) {
        const double d = q[k] < box.lo[k] ? box.lo[k] - q[k] : (q[k] > box.hi[k] ? q[k] - box.hi[k] : 0);
        s += d * d;
    }
    return s;
}

// The nearest point of segment a-b to q, as its parameter along the segment.
double segment_parameter(const Coord3D_PCM& a, const Coord3D_PCM& b, const Coord3D_PCM& q)
{
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double len2 = ex * ex + ey * ey + ez * ez;
    // A lone node is stored as a segment from itself to itself, so a zero length is normal here
    // and must not reach the division.
    if (!(len2 > 0)) return 0;
    const double t = ((q.x - a.x) * ex + (q.y - a.y) * ey + (q.z - a.z) * ez) / len2;
    // Clamped so that a query beyond an end gets that end: from x = 0 to x = 10, x = 3 gives 0.3
    // and x = 12 gives 1.
    return std::clamp(t, 0.0, 1.0);
}

Coord3D_PCM along(const Coord3D_PCM& a, const Coord3D_PCM& b, double t)
{
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

double distance2(const Coord3D_PCM& a, const Coord3D_PCM& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Splits segments [begin, end) of `order` at the median of their midpoints
// along the widest side, recursively; boxes are appended depth first.
uint32_t build_box(const CableIndex& index, std::vector<uint32_t>& order, uint32_t begin, uint32_t end,
                   std::vector<CableBox>& boxes)
{
    CableBox box{};
    for (int k = 0; k < 3; k++) {
        box.lo[k] = std::numeric_limits<double>::infinity();
        box.hi[k] = -std::numeric_limits<double>::infinity();
    }
    // The spread of the midpoints is kept apart from the box: the box must enclose both ends of
    // each segment, while the split only looks at midpoints.
    double mid_lo[3], mid_hi[3];
    for (int k = 0; k < 3; k++) {
        mid_lo[k] = box.lo[k];
        mid_hi[k] = box.hi[k];
    }
    for (uint32_t s = begin; s < end; s++) {
        const Coord3D_PCM& a = index.a[order[s]];
        const Coord3D_PCM& b = index.b[order[s]];
        for (int k = 0; k < 3; k++) {
            const double va = axis_value(a, k), vb = axis_value(b, k), vm = 0.5 * (va + vb);
            box.lo[k] = std::min({box.lo[k], va, vb});
            box.hi[k] = std::max({box.hi[k], va, vb});
            mid_lo[k] = std::min(mid_lo[k], vm);
            mid_hi[k] = std::max(mid_hi[k], vm);
        }
    }
    box.begin = begin;
    box.end = end;
    // 0 marks a leaf. Box 0 is the root and never a child, so the value is free for this.
    box.left = box.right = 0;
    const uint32_t at = static_cast<uint32_t>(boxes.size());
    boxes.push_back(box);
    if (end - begin <= kLeafSegments) return at;
    int axis = 0;
    for (int k = 1; k < 3; k++)
        if (mid_hi[k] - mid_lo[k] > mid_hi[axis] - mid_lo[axis]) axis = k;
    // Both halves are non-empty, so the recursion ends: 10 segments split into 5 and 5, and each 5
    // into 2 and 3, which are leaves.
    const uint32_t half = begin + (end - begin) / 2;
    // The sum of both ends is twice the midpoint, which orders the segments the same way.
    const auto mid = [&](uint32_t s) { return axis_value(index.a[s], axis) + axis_value(index.b[s], axis); };
    // Ties by index, so that the build does not depend on the sort's order.
    std::nth_element(order.begin() + begin, order.begin() + half, order.begin() + end, [&](uint32_t p, uint32_t q) {
        const double mp = mid(p), mq = mid(q);
        return mp < mq || (mp == mq && p < q);
    });
    const uint32_t left = build_box(index, order, begin, half, boxes);
    const uint32_t right = build_box(index, order, half, end, boxes);
    // Written through the position, since the recursive calls append to boxes and may move its
    // storage; a reference taken earlier would dangle.
    boxes[at].left = left;
    boxes[at].right = right;
    return at;
}

} // namespace

// With parents {-1, 0, 1, 2} and nodes {0, 3}, node 3 climbs over 2 and 1 to 0, giving the link
// (3, 0) and nobody alone. Each link names the lower node first, then its ancestor.
void sample_links(const std::vector<int>& parents, const std::vector<size_t>& nodes,
                  std::vector<std::pair<int, int>>& links, std::vector<int>& alone)
{
    links.clear();
    alone.clear();
    const size_t n = parents.size();
    std::vector<char> sampled(n, 0), linked(n, 0);
    for (size_t j : nodes)
        if (j < n) sampled[j] = 1;
    // nearest[j]: j's nearest sampled ancestor (-1 none), found once per node;
    // state 1 marks a node on the walk, so that a loop of parents ends it.
    std::vector<int> nearest(n, -1);
    std::vector<char> state(n, 0);
    std::vector<size_t> walk;
    // A negative, out-of-range or self-naming parent counts as none, so the walk can index with
    // the result unchecked.
    const auto parent_of = [&](size_t j) {
        const int p = parents[j];
        return p >= 0 && static_cast<size_t>(p) < n && static_cast<size_t>(p) != j ? p : -1;
    };
    for (size_t j : nodes) {
        if (j >= n) continue;
        // Walk up from j's parent to a node whose answer is known.
        walk.clear();
        int p = parent_of(j), found = -1;
        while (p >= 0) {
            const size_t q = static_cast<size_t>(p);
            if (sampled[q] != 0) {
                found = p;
                break;
            }
            if (state[q] == 2) {
                found = nearest[q];
                break;
            }
            // Back on a node of this same walk: the parents form a loop without a sampled node, so
            // found stays -1 for all of it.
            if (state[q] == 1) break;
            state[q] = 1;
            walk.push_back(q);
            p = parent_of(q);
        }
        // The whole walk shares one answer. Storing it lets later walks stop here, so each
        // unsampled node is climbed over only once.
        for (size_t q : walk) {
            nearest[q] = found;
            state[q] = 2;
        }
        if (found >= 0) {
            links.emplace_back(static_cast<int>(j), found);
            linked[j] = 1;
            linked[static_cast<size_t>(found)] = 1;
        }
    }
    for (size_t j : nodes)
        if (j < n && linked[j] == 0) alone.push_back(static_cast<int>(j));
    // Without a parent list the range test above rejects every node, so all of them are taken as
    // lone points here.
    if (n == 0)
        for (size_t j : nodes) alone.push_back(static_cast<int>(j));
}

void cable_index_build(const PointSet& points, const std::vector<std::pair<int, int>>& links,
                       const std::vector<int>& alone, CableIndex& index)
{
    // Collected apart from index, because build_box reorders only positions and the segments are
    // copied out in that order afterwards.
    CableIndex raw;
    const auto add = [&](int i, int j) {
        const Coord3D_PCM& a = points[static_cast<size_t>(i)];
        const Coord3D_PCM& b = points[static_cast<size_t>(j)];
        if (!finite_point(a) || !finite_point(b)) return;
        raw.a.push_back(a);
        raw.b.push_back(b);
        raw.node_a.push_back(i);
        raw.node_b.push_back(j);
    };
    for (const auto& [i, j] : links) add(i, j);
    for (int i : alone) add(i, i);
    index = CableIndex();
    if (raw.a.empty()) return;
    std::vector<uint32_t> order(raw.a.size());
    std::iota(order.begin(), order.end(), 0u);
    build_box(raw, order, 0, static_cast<uint32_t>(order.size()), index.boxes);
    // Storing the segments in the final order lets a leaf's begin and end address them directly,
    // without a lookup through order.
    for (uint32_t s : order) {
        index.a.push_back(raw.a[s]);
        index.b.push_back(raw.b[s]);
        index.node_a.push_back(raw.node_a[s]);
        index.node_b.push_back(raw.node_b[s]);
    }
}

CableHit cable_nearest(const CableIndex& index, const Coord3D_PCM& query)
{
    CableHit hit;
    if (index.boxes.empty() || !finite_point(query)) return hit;
    const double q[3] = {query.x, query.y, query.z};
    double best = std::numeric_limits<double>::infinity();
    size_t best_segment = 0;
    double best_t = 0;
    // Each level down adds one entry net, and halving a 32-bit count to leaves takes about 30
    // levels, so 64 entries suffice.
    uint32_t stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const CableBox& box = index.boxes[stack[--top]];
        // A box exactly at the best distance is still opened, as it may hold an equally near
        // segment with a lower index, which wins the tie below.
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
    // Squared distances can overflow even for finite points; with no finite one found, the default
    // hit is returned, as for an empty index.
    if (!std::isfinite(best)) return hit;
    hit.distance = std::sqrt(best);
    hit.point = along(index.a[best_segment], index.b[best_segment], best_t);
    // The end nearer to the hit gives the node; an exact middle goes to node_a.
    hit.node = best_t <= 0.5 ? index.node_a[best_segment] : index.node_b[best_segment];
    return hit;
}

} // namespace morph
