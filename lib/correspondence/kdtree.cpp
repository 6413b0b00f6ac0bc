#include "correspondence/kdtree.h"

#include "correspondence/corrset_checks.h"
#include "support/min_squared_distance.h"

#include <cmath>
#include <limits>
#include <utility>

namespace morph
{

namespace
{

// Points of a leaf, scanned together.
constexpr uint32_t kLeafPoints = 32;
// Depth at which a box stays a leaf however many points it holds (reached
// only by points spread over many orders of magnitude).
constexpr int kMaxTreeDepth = 64;

// A box still to be searched, with its lower bound.
struct KdPending {
    uint32_t node;
    double bound;
};

// The squared distance in the one order every caller sums it.
inline double squared_sum(double dx, double dy, double dz)
{
    return dx * dx + dy * dy + dz * dz;
}

// Lower bound of squared_sum for every point in the box. Each gap is the
// rounded difference to the nearer face, and rounding is monotone, so no
// rounded difference inside the box is smaller in magnitude: the bound never
// exceeds a point's own rounded sum.
inline double box_bound(const KdNode& n, double ax, double ay, double az)
{
    const double gx = ax < n.lo[0] ? ax - n.lo[0] : (ax > n.hi[0] ? ax - n.hi[0] : 0.0);
    const double gy = ay < n.lo[1] ? ay - n.lo[1] : (ay > n.hi[1] ? ay - n.hi[1] : 0.0);
    const double gz = az < n.lo[2] ? az - n.lo[2] : (az > n.hi[2] ? az - n.hi[2] : 0.0);
    return squared_sum(gx, gy, gz);
}

// Grows the box to hold point i of the tree.
inline void box_add(const KdTree& t, uint32_t i, double (&lo)[3], double (&hi)[3])
{
    const double c[3] = {t.x[i], t.y[i], t.z[i]};
    for (int a = 0; a < 3; a++) {
        if (c[a] < lo[a]) lo[a] = c[a];
        if (c[a] > hi[a]) hi[a] = c[a];
    }
}

inline void box_empty(double (&lo)[3], double (&hi)[3])
{
    for (int a = 0; a < 3; a++) {
        lo[a] = std::numeric_limits<double>::infinity();
        hi[a] = -std::numeric_limits<double>::infinity();
    }
}

// The widest side of a box, where build_node splits it, and its middle.
inline int widest_side(const double (&lo)[3], const double (&hi)[3])
{
    int widest = 0;
    for (int a = 1; a < 3; a++)
        if (hi[a] - lo[a] > hi[widest] - lo[widest]) widest = a;
    return widest;
}

inline double split_at(double lo, double hi)
{
    // Halves first: the difference of two huge values may overflow.
    return lo * 0.5 + hi * 0.5;
}

template <bool kWithIndex> inline void swap_points(KdTree& t, uint32_t i, uint32_t j)
{
    std::swap(t.x[i], t.x[j]);
    std::swap(t.y[i], t.y[j]);
    std::swap(t.z[i], t.z[j]);
    if (kWithIndex) std::swap(t.index[i], t.index[j]);
}

// Splits the points [begin, end) (whose tight box is lo, hi) at the middle
// of the box's widest side, in one pass that also finds the two children's
// tight boxes. A box too small to split, or a split that leaves a side
// empty, stays a leaf.
template <bool kWithIndex>
uint32_t build_node(KdTree& t, uint32_t begin, uint32_t end, const double (&lo)[3], const double (&hi)[3], int depth)
{
    const uint32_t id = static_cast<uint32_t>(t.nodes.size());
    KdNode n;
    for (int a = 0; a < 3; a++) {
        n.lo[a] = lo[a];
        n.hi[a] = hi[a];
    }
    n.begin = begin;
    n.end = end;
    n.left = n.right = 0;
    t.nodes.push_back(n);
    if (end - begin <= kLeafPoints || depth >= kMaxTreeDepth) return id;

    const int widest = widest_side(lo, hi);
    if (!(hi[widest] > lo[widest])) return id;
    const double mid = split_at(lo[widest], hi[widest]);
    const std::vector<double>& v = widest == 0 ? t.x : (widest == 1 ? t.y : t.z);

    double llo[3], lhi[3], rlo[3], rhi[3];
    box_empty(llo, lhi);
    box_empty(rlo, rhi);
    uint32_t i = begin, j = end;
    for (;;) {
        while (i < j && v[i] < mid) box_add(t, i++, llo, lhi);
        while (i < j && !(v[j - 1] < mid)) box_add(t, --j, rlo, rhi);
        if (i >= j) break;
        swap_points<kWithIndex>(t, i, j - 1);
    }
    if (i == begin || i == end) return id;
    const uint32_t left = build_node<kWithIndex>(t, begin, i, llo, lhi, depth + 1);
    const uint32_t right = build_node<kWithIndex>(t, i, end, rlo, rhi, depth + 1);
    t.nodes[id].left = left;
    t.nodes[id].right = right;
    return id;
}

// Each node's cell from its parent's: a child lies before (left) or from
// (right) the parent's split. Nodes come in preorder, parents first.
void build_cells(KdTree& t)
{
    t.cells.resize(t.nodes.size());
    for (int a = 0; a < 3; a++) {
        t.cells[0].lo[a] = -std::numeric_limits<double>::infinity();
        t.cells[0].hi[a] = std::numeric_limits<double>::infinity();
    }
    for (size_t id = 0; id < t.nodes.size(); id++) {
        const KdNode& n = t.nodes[id];
        if (n.left == 0) continue;
        const int a = widest_side(n.lo, n.hi);
        const double mid = split_at(n.lo[a], n.hi[a]);
        t.cells[n.left] = t.cells[id];
        t.cells[n.left].hi[a] = mid;
        t.cells[n.right] = t.cells[id];
        t.cells[n.right].lo[a] = mid;
    }
}

// Whether no point outside the cell can come as near to the query as best:
// the query is inside, and the rounded squared gap to each face exceeds
// best. Rounding is monotone, so a point beyond a face has a rounded squared
// sum at least that face's squared gap.
inline bool cell_holds_ball(const KdCell& c, double ax, double ay, double az, double best)
{
    const double q[3] = {ax, ay, az};
    for (int a = 0; a < 3; a++) {
        const double below = q[a] - c.lo[a], above = c.hi[a] - q[a];
        if (!(below >= 0 && above >= 0 && below * below > best && above * above > best)) return false;
    }
    return true;
}

} // namespace

void kdtree_build(const PointSet& points, KdTree& t, bool keep_index)
{
    t.nodes.clear();
    t.x.clear();
    t.y.clear();
    t.z.clear();
    t.index.clear();
    t.cells.clear();
    for (size_t i = 0; i < points.size(); i++) {
        const MatchPoint& p = points[i];
        // Inline: this runs for every point of every RANSAC sample.
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
            t.x.push_back(p.x);
            t.y.push_back(p.y);
            t.z.push_back(p.z);
            if (keep_index) t.index.push_back(static_cast<int>(i));
        }
    }
    const uint32_t n = static_cast<uint32_t>(t.x.size());
    if (n == 0) return;
    double lo[3], hi[3];
    box_empty(lo, hi);
    for (uint32_t i = 0; i < n; i++) box_add(t, i, lo, hi);
    if (keep_index) {
        build_node<true>(t, 0, n, lo, hi, 0);
        build_cells(t);
    } else
        build_node<false>(t, 0, n, lo, hi, 0);
}

uint32_t kdtree_first_leaf(const KdTree& t)
{
    uint32_t leaf = 0;
    while (t.nodes[leaf].left != 0) leaf = t.nodes[leaf].left;
    return leaf;
}

// Smallest squared_sum of a finite query to the points of a non-empty tree
// (infinity: none finite). Boxes whose bound is not below the best so far
// are skipped: they hold no strictly smaller sum. `hint` is a leaf searched
// first (the leaf of the previous query's nearest point, which is usually
// near), and returns the leaf where the minimum was found.
double kdtree_nearest_squared(const KdTree& t, double ax, double ay, double az, uint32_t& hint)
{
    const KdNode& h = t.nodes[hint];
    double best = simd::min_squared_distance(&t.x[h.begin], &t.y[h.begin], &t.z[h.begin], h.end - h.begin, ax, ay, az,
                                             std::numeric_limits<double>::infinity());
    // Depth first: at most one box per level waits, besides the one taken.
    KdPending stack[kMaxTreeDepth + 2];
    size_t n_pending = 0;
    stack[n_pending++] = {0, box_bound(t.nodes[0], ax, ay, az)};
    while (n_pending > 0) {
        const KdPending p = stack[--n_pending];
        if (!(p.bound < best)) continue;
        const KdNode& n = t.nodes[p.node];
        if (n.left == 0) {
            if (p.node == hint) continue;
            const double v = simd::min_squared_distance(&t.x[n.begin], &t.y[n.begin], &t.z[n.begin], n.end - n.begin,
                                                        ax, ay, az, best);
            if (v < best) {
                best = v;
                hint = p.node;
            }
            continue;
        }
        const double b_left = box_bound(t.nodes[n.left], ax, ay, az);
        const double b_right = box_bound(t.nodes[n.right], ax, ay, az);
        // The nearer box goes on top, so that it is searched first.
        if (b_left < b_right) {
            if (b_right < best) stack[n_pending++] = {n.right, b_right};
            if (b_left < best) stack[n_pending++] = {n.left, b_left};
        } else {
            if (b_left < best) stack[n_pending++] = {n.left, b_left};
            if (b_right < best) stack[n_pending++] = {n.right, b_right};
        }
    }
    return best;
}

int kdtree_nearest(const KdTree& t, const MatchPoint& q, double& d_dist2)
{
    uint32_t hint = t.x.empty() ? 0 : kdtree_first_leaf(t);
    return kdtree_nearest(t, q, d_dist2, hint);
}

int kdtree_nearest(const KdTree& t, const MatchPoint& q, double& d_dist2, uint32_t& hint)
{
    d_dist2 = std::numeric_limits<double>::infinity();
    if (!finite_point(q) || t.x.empty()) return -1;
    double best = std::numeric_limits<double>::infinity();
    int best_index = -1;
    // A leaf's smallest sum in lanes; only a leaf that reaches the best is
    // scanned again for the lowest index at that sum (the lanes' sums are
    // the scalar ones, so the two agree).
    const auto scan_leaf = [&](uint32_t leaf) {
        const KdNode& n = t.nodes[leaf];
        const double v = simd::min_squared_distance(&t.x[n.begin], &t.y[n.begin], &t.z[n.begin], n.end - n.begin, q.x,
                                                    q.y, q.z, std::numeric_limits<double>::infinity());
        if (v > best) return;
        int lowest = -1;
        for (uint32_t k = n.begin; k < n.end; k++)
            if (squared_sum(q.x - t.x[k], q.y - t.y[k], q.z - t.z[k]) == v && (lowest < 0 || t.index[k] < lowest))
                lowest = t.index[k];
        if (v < best || best_index < 0 || lowest < best_index) {
            best_index = lowest;
            hint = leaf;
        }
        best = v;
    };
    const uint32_t first = hint;
    scan_leaf(first);
    // Usually the ball of the best sum lies inside the first leaf's cell,
    // and no other box can reach it.
    if (cell_holds_ball(t.cells[first], q.x, q.y, q.z, best)) {
        d_dist2 = best;
        return best_index;
    }
    // A box whose bound equals the best may still hold a lower index at the
    // same distance, so only a larger bound prunes.
    KdPending stack[kMaxTreeDepth + 2];
    size_t n_pending = 0;
    stack[n_pending++] = {0, box_bound(t.nodes[0], q.x, q.y, q.z)};
    while (n_pending > 0) {
        const KdPending p = stack[--n_pending];
        if (p.bound > best) continue;
        const KdNode& n = t.nodes[p.node];
        if (n.left == 0) {
            if (p.node != first) scan_leaf(p.node);
            continue;
        }
        const double b_left = box_bound(t.nodes[n.left], q.x, q.y, q.z);
        const double b_right = box_bound(t.nodes[n.right], q.x, q.y, q.z);
        // The nearer box goes on top, so that it is searched first.
        if (b_left < b_right) {
            if (!(b_right > best)) stack[n_pending++] = {n.right, b_right};
            if (!(b_left > best)) stack[n_pending++] = {n.left, b_left};
        } else {
            if (!(b_left > best)) stack[n_pending++] = {n.left, b_left};
            if (!(b_right > best)) stack[n_pending++] = {n.right, b_right};
        }
    }
    d_dist2 = best;
    return best_index;
}

} // namespace morph
