#include "stages/diameter_climbs.h"

#include "morphology/parent_index.h"
#include "stages/position_marks.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace morph
{

// Every value a climb carries is a sum of edge lengths added one by one from
// some node upwards, ((0 + d1) + d2) + ..., and IEEE addition is monotone. So
// a node's final longest value is the largest of its children's final values
// plus their edge (however the climbs are ordered), and only the chosen child
// and the second value need the climbs in their order. Those are replayed
// below without walking the stretches where nothing but the longest values
// change: a climb that raises a chosen child raises its parent to the same
// sum, so a run of chosen links needs no work, and a climb that raises
// nothing goes on only as repeats, which matter once after a change of chosen
// child. Sums that decide a comparison are bounded from exact path lengths
// and added up one by one only where two of them lie within rounding.

namespace
{

// ------------------------------------------------------------ literal climbs

struct ClimbState {
    std::vector<double> longest;
    std::vector<double> second;
    std::vector<long> chosen;
    explicit ClimbState(size_t n) : longest(n, 0.0), second(n, 0.0), chosen(n, -1) {}
};

// One arrival of the value climbed from node cur at its parent pid. The old
// longest value is dropped, not moved into second: the result depends on it.
void arrive(ClimbState& st, int cur, int pid, double length)
{
    const double t = st.longest[size_t(cur)] + length;
    if (t > st.longest[size_t(pid)]) {
        st.chosen[size_t(pid)] = cur;
        st.longest[size_t(pid)] = t;
    } else if (t > st.second[size_t(pid)] && st.chosen[size_t(pid)] != cur) {
        st.second[size_t(pid)] = t;
    }
}

double largest_sum(const std::vector<double>& longest, const std::vector<double>& second)
{
    double best = -1.0;
    for (size_t i = 0; i < longest.size(); ++i) {
        const double sum = longest[i] + second[i];
        if (sum > best) best = sum;
    }
    return best;
}

// Marks the nodes on a cycle of parent links that avoids the stop nodes.
std::vector<char> cycle_nodes(const ParentLinks& links, const std::vector<char>& stop)
{
    const size_t n = links.pidx.size();
    enum : char { kUnseen, kOnPath, kDone };
    std::vector<char> state(n, kUnseen);
    std::vector<char> on_cycle(n, 0);
    std::vector<int> path;
    for (size_t start = 0; start < n; ++start) {
        int v = int(start);
        while (!stop[size_t(v)] && state[size_t(v)] == kUnseen) {
            state[size_t(v)] = kOnPath;
            path.push_back(v);
            v = links.pidx[size_t(v)];
        }
        if (!stop[size_t(v)] && state[size_t(v)] == kOnPath)
            for (size_t k = path.size(); k-- > 0;) {
                on_cycle[size_t(path[k])] = 1;
                if (path[k] == v) break;
            }
        for (int w : path) state[size_t(w)] = kDone;
        path.clear();
    }
    return on_cycle;
}

// Every climb step by step.
double climb_every_step(const ParentLinks& links, const QList<long>& nchildren, const std::vector<char>& stop,
                        bool& looped)
{
    const size_t n = links.pidx.size();
    const std::vector<char> on_cycle = cycle_nodes(links, stop);
    ClimbState st(n);
    for (size_t i = 0; i < n; ++i) {
        if (nchildren[qsizetype(i)] != 0) continue;
        int cur = int(i);
        for (;;) {
            const int pid = links.pidx[size_t(cur)];
            arrive(st, cur, pid, links.length[size_t(cur)]);
            if (stop[size_t(pid)]) break;
            if (on_cycle[size_t(pid)]) {
                looped = true;
                break;
            }
            cur = pid;
        }
    }
    return largest_sum(st.longest, st.second);
}

// ------------------------------------------------------------ the tree of climbs

// The nodes in heavy-path order: a parent before its children, the child
// with the largest subtree right after its parent, so that every heavy path is
// a run of positions. The climbs end at the roots: list index 0 first, then
// every node on a cycle of parent links.
struct ClimbTree {
    int size = 0;
    std::vector<int> parent; // position; -1 at a root
    std::vector<int> top;    // position of the first node of the heavy path
    std::vector<int> depth;
    std::vector<double> length; // of the edge to the parent
    std::vector<int> leaves;    // positions, in the order they climb
    std::vector<int> roots;     // positions
};

// Builds the tree of the climbs, for true child counts (a climb then meets no
// leaf on its way). A first node that is a leaf with a parent climbs too: it
// enters as an extra leaf (id n) under that parent, since as index 0 it is
// also a root.
ClimbTree climb_tree(const ParentLinks& links, const std::vector<char>& on_cycle)
{
    const int n = int(links.pidx.size());
    const int extra = n;
    const bool first_climbs = links.children[0] == 0 && links.pidx[0] != 0;
    auto is_root = [&](int v) { return v == 0 || (v < n && on_cycle[size_t(v)]); };
    auto member = [&](int v) { return v == extra ? first_climbs : !is_root(v); };
    auto parent_of = [&](int v) { return links.pidx[size_t(v == extra ? 0 : v)]; };

    // Children lists (ids 0..n), then sizes from a preorder walked backwards.
    std::vector<int> first(size_t(n) + 2, 0);
    for (int v = 1; v <= n; ++v)
        if (member(v)) ++first[size_t(parent_of(v)) + 1];
    for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
    std::vector<int> kids(size_t(first.back()));
    {
        std::vector<int> fill(first.begin(), first.end() - 1);
        for (int v = 1; v <= n; ++v)
            if (member(v)) kids[size_t(fill[size_t(parent_of(v))]++)] = v;
    }
    std::vector<int> order;
    order.reserve(size_t(n) + 1);
    for (int v = 0; v < n; ++v)
        if (is_root(v)) order.push_back(v);
    for (size_t k = 0; k < order.size(); ++k)
        for (int c = first[size_t(order[k])]; c < first[size_t(order[k]) + 1]; ++c) order.push_back(kids[size_t(c)]);
    std::vector<int> subtree(size_t(n) + 1, 1);
    std::vector<int> heavy(size_t(n) + 1, -1);
    for (size_t k = order.size(); k-- > 0;) {
        const int v = order[k];
        if (!is_root(v)) subtree[size_t(parent_of(v))] += subtree[size_t(v)];
    }
    for (int v : order)
        for (int c = first[size_t(v)]; c < first[size_t(v) + 1]; ++c) {
            const int k = kids[size_t(c)];
            if (heavy[size_t(v)] < 0 || subtree[size_t(k)] > subtree[size_t(heavy[size_t(v)])]) heavy[size_t(v)] = k;
        }

    ClimbTree tree;
    tree.size = int(order.size());
    tree.parent.assign(size_t(tree.size), -1);
    tree.top.assign(size_t(tree.size), 0);
    tree.depth.assign(size_t(tree.size), 0);
    tree.length.assign(size_t(tree.size), 0.0);
    std::vector<int> pos(size_t(n) + 1, -1);
    std::vector<int> stack;
    int next = 0;
    for (int root = 0; root < n; ++root) {
        if (!is_root(root)) continue;
        stack.push_back(root);
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            const int q = next++;
            pos[size_t(v)] = q;
            tree.top[size_t(q)] = q;
            if (v == root) {
                tree.roots.push_back(q);
            } else {
                const int pp = pos[size_t(parent_of(v))];
                tree.parent[size_t(q)] = pp;
                tree.depth[size_t(q)] = tree.depth[size_t(pp)] + 1;
                tree.length[size_t(q)] = links.length[size_t(v == extra ? 0 : v)];
                if (heavy[size_t(parent_of(v))] == v) tree.top[size_t(q)] = tree.top[size_t(pp)];
            }
            // The heavy child last, so that it is taken next.
            for (int c = first[size_t(v) + 1]; c-- > first[size_t(v)];)
                if (kids[size_t(c)] != heavy[size_t(v)]) stack.push_back(kids[size_t(c)]);
            if (heavy[size_t(v)] >= 0) stack.push_back(heavy[size_t(v)]);
        }
    }

    // A first node that is its own parent arrives at itself with length 0 (or
    // NaN), which changes nothing.
    if (first_climbs) tree.leaves.push_back(pos[size_t(extra)]);
    for (int v = 1; v < n; ++v)
        if (links.children[size_t(v)] == 0) tree.leaves.push_back(pos[size_t(v)]);
    return tree;
}

// ------------------------------------------------------------ path sums

// A double-double number: hi + lo, with |lo| below half an ulp of hi.
struct Wide {
    double hi = 0.0;
    double lo = 0.0;
};

Wide wide_add(Wide a, double b)
{
    const double s = a.hi + b;
    const double bb = s - a.hi;
    double e = (a.hi - (s - bb)) + (b - bb);
    e += a.lo;
    const double hi = s + e;
    return Wide{hi, e - (hi - s)};
}

constexpr double kUnitRoundoff = 0x1p-53;

// Lengths of the paths from node to root, and counts of their edges, so that
// the climbs' sum along any upward path can be bounded at once.
struct PathSums {
    std::vector<Wide> from_root; // finite edges only
    std::vector<int> infinite;   // edges of infinite length
    std::vector<int> nonzero;    // finite edges of nonzero length
    std::vector<int> off_grid;   // finite edges that are no multiple of 2^grid
    // Every multiple of 2^grid up to the longest path is a double, so the sum
    // of edges on that grid is exact whatever its order.
    int grid = 0;
};

bool on_grid(double d, int grid)
{
    const double m = std::ldexp(d, -grid);
    return m == std::trunc(m) && std::ldexp(m, grid) == d;
}

PathSums path_sums(const ClimbTree& tree)
{
    const size_t m = size_t(tree.size);
    PathSums ps;
    ps.from_root.assign(m, Wide{});
    ps.infinite.assign(m, 0);
    ps.nonzero.assign(m, 0);
    ps.off_grid.assign(m, 0);
    double longest = 0.0;
    for (size_t q = 0; q < m; ++q) {
        if (tree.parent[q] < 0) continue; // a root: all zero
        const size_t p = size_t(tree.parent[q]);
        const double d = tree.length[q];
        const bool finite = std::isfinite(d);
        ps.from_root[q] = finite ? wide_add(ps.from_root[p], d) : ps.from_root[p];
        ps.infinite[q] = ps.infinite[p] + (std::isinf(d) ? 1 : 0);
        ps.nonzero[q] = ps.nonzero[p] + (finite && d != 0.0 ? 1 : 0);
        if (ps.from_root[q].hi > longest) longest = ps.from_root[q].hi;
    }
    // A margin over the rounded longest path keeps the bound strict.
    constexpr double kMargin = 1.0 + 0x1p-30;
    constexpr int kMantissaBits = 53;
    ps.grid = longest > 0.0 ? std::ilogb(longest * kMargin) + 1 - kMantissaBits : 0;
    for (size_t q = 0; q < m; ++q) {
        if (tree.parent[q] < 0) continue;
        const double d = tree.length[q];
        const bool off = std::isfinite(d) && d != 0.0 && !on_grid(d, ps.grid);
        ps.off_grid[q] = ps.off_grid[size_t(tree.parent[q])] + (off ? 1 : 0);
    }
    return ps;
}

// ------------------------------------------------------------ the replay

// A value is named by the node its sum starts from (value 0 there) and the
// node it has reached: P(a, x) = ((0 + d(a)) + d(parent of a)) + ... up to x.
struct Replay {
    const ClimbTree& tree;
    const PathSums& sums;
    std::vector<int> chosen;       // position of the chosen child, -1 for none
    std::vector<char> visited;     // a value has arrived
    std::vector<int> second_from;  // second value = P(second_from, x); x itself for 0
    std::vector<int> pending_from; // after a change of chosen child at the parent: its old value's start
    // Positions whose edge up is not a chosen heavy link (heavy-path tops always).
    PositionMarks unchosen;
    // Positions whose edge up has a repeat still to arrive (pending_from).
    PositionMarks pending;
    // Sums added up one by one, kept per start node: the highest node reached.
    std::vector<int> summed_to;
    std::vector<double> summed;

    Replay(const ClimbTree& t, const PathSums& s)
        : tree(t), sums(s), chosen(size_t(t.size), -1), visited(size_t(t.size), 0), second_from(size_t(t.size)),
          pending_from(size_t(t.size), -1), unchosen(make_position_marks(t.size, true)),
          pending(make_position_marks(t.size, false)), summed_to(size_t(t.size), -1), summed(size_t(t.size), 0.0)
    {
        for (int q = 0; q < t.size; ++q) second_from[size_t(q)] = q;
    }
};

bool has_infinite_edge(const Replay& r, int a, int x)
{
    return r.sums.infinite[size_t(a)] > r.sums.infinite[size_t(x)];
}

bool is_on_grid(const Replay& r, int a, int x)
{
    return r.sums.off_grid[size_t(a)] == r.sums.off_grid[size_t(x)];
}

// The exact length of the path from a up to x, as hi + lo.
Wide path_length(const Replay& r, int a, int x)
{
    const Wide& wa = r.sums.from_root[size_t(a)];
    const Wide& wx = r.sums.from_root[size_t(x)];
    const double s = wa.hi - wx.hi;
    const double bb = s - wa.hi;
    const double e = (wa.hi - (s - bb)) + (-wx.hi - bb);
    return Wide{s, e + (wa.lo - wx.lo)};
}

// The climbs' sum P(a, x) (no edge on the path is NaN).
double exact_sum(Replay& r, int a, int x)
{
    if (a == x) return 0.0;
    if (has_infinite_edge(r, a, x)) return std::numeric_limits<double>::infinity();
    if (is_on_grid(r, a, x)) {
        const Wide w = path_length(r, a, x);
        const int g = r.sums.grid;
        return std::ldexp(std::nearbyint(std::ldexp(w.hi, -g) + std::ldexp(w.lo, -g)), g);
    }
    int v = a;
    double sum = 0.0;
    const int from = r.summed_to[size_t(a)];
    if (from >= 0 && r.tree.depth[size_t(from)] >= r.tree.depth[size_t(x)]) {
        v = from;
        sum = r.summed[size_t(a)];
    }
    while (v != x) {
        sum = sum + r.tree.length[size_t(v)];
        v = r.tree.parent[size_t(v)];
    }
    r.summed_to[size_t(a)] = x;
    r.summed[size_t(a)] = sum;
    return sum;
}

// Bound of |P(a, x) - exact length|: one rounding per nonzero edge after the first.
double rounding_bound(const Replay& r, int a, int x, double length)
{
    if (is_on_grid(r, a, x)) return 0.0;
    const int edges = r.sums.nonzero[size_t(a)] - r.sums.nonzero[size_t(x)];
    constexpr double kSlack = 1.01;
    return kSlack * kUnitRoundoff * double(edges) * length;
}

// Compares P(a, x) with P(b, x): -1, 0 or 1.
int compare_sums(Replay& r, int a, int b, int x)
{
    if (a == b) return 0;
    const bool ia = a != x && has_infinite_edge(r, a, x);
    const bool ib = b != x && has_infinite_edge(r, b, x);
    if (ia || ib) return ia == ib ? 0 : (ia ? 1 : -1);
    if (!(is_on_grid(r, a, x) && is_on_grid(r, b, x))) {
        const Wide la = path_length(r, a, x);
        const Wide lb = path_length(r, b, x);
        const double va = la.hi + la.lo;
        const double vb = lb.hi + lb.lo;
        // The double-double lengths carry their own tiny error.
        const double wide_error =
            0x1p-90 * (std::fabs(r.sums.from_root[size_t(a)].hi) + std::fabs(r.sums.from_root[size_t(b)].hi));
        const double bound =
            (rounding_bound(r, a, x, va) + rounding_bound(r, b, x, vb)) * (1.0 + 4 * kUnitRoundoff) + wide_error;
        const double diff = (la.hi - lb.hi) + (la.lo - lb.lo);
        if (diff > bound) return 1;
        if (diff < -bound) return -1;
    }
    const double sa = exact_sum(r, a, x);
    const double sb = exact_sum(r, b, x);
    return sa > sb ? 1 : (sa < sb ? -1 : 0);
}

bool is_heavy_child(const Replay& r, int c, int x)
{
    return c == x + 1 && r.tree.top[size_t(c)] == r.tree.top[size_t(x)];
}

void choose(Replay& r, int x, int c)
{
    const int old = r.chosen[size_t(x)];
    if (old >= 0 && is_heavy_child(r, old, x)) mark_position(r.unchosen, old);
    r.chosen[size_t(x)] = c;
    if (is_heavy_child(r, c, x)) unmark_position(r.unchosen, c);
}

// The highest node that chosen links lead up to from cur; -1 when the marks
// lead nowhere (a shape the replay does not cover).
int top_of_chosen_run(const Replay& r, int cur)
{
    int z = cur;
    for (;;) {
        const int x = r.tree.parent[size_t(z)];
        if (x < 0) return z;
        if (r.chosen[size_t(x)] != z) return z;
        if (is_heavy_child(r, z, x))
            z = int(marked_at_or_before(r.unchosen, z));
        else
            z = x;
        if (z < 0) return -1;
    }
}

// The lowest node that chosen links lead down to from x: longest(x) is the
// climbs' sum from it.
int bottom_of_chosen_run(const Replay& r, int x)
{
    int v = x;
    for (;;) {
        const int c = r.chosen[size_t(v)];
        if (c < 0) return v;
        if (is_heavy_child(r, c, v))
            v = int(marked_at_or_after(r.unchosen, c + 1)) - 1;
        else
            v = c;
    }
}

void offer_second(Replay& r, int from, int x)
{
    if (compare_sums(r, from, r.second_from[size_t(x)], x) > 0) r.second_from[size_t(x)] = from;
}

void drop_pending(Replay& r, int c)
{
    if (r.pending_from[size_t(c)] < 0) return;
    r.pending_from[size_t(c)] = -1;
    unmark_position(r.pending, c);
}

// A climb that changed nothing at x goes on to the root as repeats; a repeat
// counts where the chosen child changed since the last arrival from it.
void repeat_to_root(Replay& r, int x)
{
    // A root's own position never holds a repeat.
    for (int v = x; v >= 0;) {
        const int top = r.tree.top[size_t(v)];
        for (long q = marked_at_or_before(r.pending, v); q >= top; q = marked_at_or_before(r.pending, q - 1)) {
            const int c = int(q);
            offer_second(r, r.pending_from[size_t(c)], r.tree.parent[size_t(c)]);
            drop_pending(r, c);
        }
        v = r.tree.parent[size_t(top)];
    }
}

// Returns: false when the replay met a shape it does not cover
bool climb_from(Replay& r, int leaf)
{
    if (leaf < 0 || leaf >= r.tree.size) return false;
    int from = leaf; // the climbed value is P(from, cur)
    int cur = leaf;
    while (r.tree.parent[size_t(cur)] >= 0) {
        const int x = r.tree.parent[size_t(cur)];
        if (r.chosen[size_t(x)] == cur) {
            // Each node of the run takes its chosen child's value plus the
            // edge: the same sum, further up.
            cur = top_of_chosen_run(r, cur);
            if (cur < 0) return false;
            continue;
        }
        drop_pending(r, cur);
        const bool was_visited = r.visited[size_t(x)] != 0;
        r.visited[size_t(x)] = 1;
        if (!std::isnan(r.tree.length[size_t(cur)])) {
            const int longest_from = r.chosen[size_t(x)] < 0 ? x : bottom_of_chosen_run(r, x);
            if (compare_sums(r, from, longest_from, x) > 0) {
                const int old = r.chosen[size_t(x)];
                if (old >= 0) {
                    r.pending_from[size_t(old)] = longest_from;
                    mark_position(r.pending, old);
                }
                choose(r, x, cur);
                cur = x;
                continue;
            }
            offer_second(r, from, x);
        }
        if (r.tree.parent[size_t(x)] < 0) return true;
        if (!was_visited) {
            // Nothing rose at a first arrival: the climb goes on with 0 from x.
            from = x;
            cur = x;
            continue;
        }
        repeat_to_root(r, x);
        return true;
    }
    return true;
}

// Returns: the estimate, or NaN when a climb met a shape the replay does not
// cover (the caller climbs step by step then)
double replayed_diameter(const ClimbTree& tree, bool& looped)
{
    const PathSums sums = path_sums(tree);
    Replay r(tree, sums);
    for (int leaf : tree.leaves)
        if (!climb_from(r, leaf)) return std::numeric_limits<double>::quiet_NaN();

    // Nodes above a cycle through index 0 may have no leaf below: no climb
    // passes them.
    std::vector<char> climbed(size_t(tree.size), 0);
    for (int leaf : tree.leaves) climbed[size_t(leaf)] = 1;
    std::vector<double> longest(size_t(tree.size), 0.0);
    for (int q = tree.size; q-- > 0;) {
        if (!climbed[size_t(q)] || tree.parent[size_t(q)] < 0) continue;
        climbed[size_t(tree.parent[size_t(q)])] = 1;
        const double t = longest[size_t(q)] + tree.length[size_t(q)];
        double& up = longest[size_t(tree.parent[size_t(q)])];
        if (t > up) up = t;
    }
    // Every root but index 0 is on a cycle.
    for (size_t k = 1; k < tree.roots.size(); ++k) looped = looped || climbed[size_t(tree.roots[k])];

    // The largest sum: bounds from the path lengths, exact sums only for the
    // nodes that may hold it.
    std::vector<double> high(size_t(tree.size));
    double low_best = -1.0;
    for (int q = 0; q < tree.size; ++q) {
        const int s = r.second_from[size_t(q)];
        if (s == q || has_infinite_edge(r, s, q) || is_on_grid(r, s, q)) {
            high[size_t(q)] = longest[size_t(q)] + exact_sum(r, s, q);
            if (high[size_t(q)] > low_best) low_best = high[size_t(q)];
            continue;
        }
        const Wide w = path_length(r, s, q);
        const double length = w.hi + w.lo;
        const double bound = rounding_bound(r, s, q, length) + 0x1p-90 * sums.from_root[size_t(s)].hi;
        constexpr double kSumSlack = 1.0 + 4 * kUnitRoundoff;
        high[size_t(q)] = (longest[size_t(q)] + (length + bound)) * kSumSlack;
        const double low = (longest[size_t(q)] + (length - bound)) / kSumSlack;
        if (low > low_best) low_best = low;
    }
    double best = -1.0;
    for (int q = 0; q < tree.size; ++q) {
        if (high[size_t(q)] < low_best) continue;
        const double sum = longest[size_t(q)] + exact_sum(r, r.second_from[size_t(q)], q);
        if (sum > best) best = sum;
    }
    return best;
}

bool are_true_counts(const ParentLinks& links, const QList<long>& nchildren)
{
    for (size_t i = 0; i < links.children.size(); ++i)
        if (nchildren[qsizetype(i)] != links.children[i]) return false;
    return true;
}

} // namespace

ParentLinks parent_links(const NeuronTree& nt)
{
    const QList<NeuronSWC>& list = nt.nodes;
    const int n = int(list.size());
    ParentLinks links;
    links.pidx.resize(size_t(n));
    links.length.resize(size_t(n));
    links.children.assign(size_t(n), 0);
    // Plain pointers, read once: through the containers they would be reloaded
    // after every store.
    const NeuronSWC* node = list.constData();
    int* pidx = links.pidx.data();
    double* length = links.length.data();
    for (int i = 0; i < n; ++i) {
        const int p = parent_list_index(nt, node[i].parent);
        pidx[i] = p;
        if (node[i].parent >= 0) ++links.children[size_t(p)];
        // In double precision, from the float coordinates.
        const double dx = double(node[i].x) - double(node[p].x);
        const double dy = double(node[i].y) - double(node[p].y);
        const double dz = double(node[i].z) - double(node[p].z);
        length[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return links;
}

double climb_diameter(const ParentLinks& links, const QList<long>& nchildren, bool& looped)
{
    looped = false;
    const size_t n = links.pidx.size();
    if (n == 0) return -1.0;
    std::vector<char> stop(n);
    for (size_t i = 0; i < n; ++i) stop[i] = static_cast<char>(i == 0 || nchildren[qsizetype(i)] == 0);
    // Other counts make leaves of nodes that are parents: step by step then.
    if (!are_true_counts(links, nchildren)) return climb_every_step(links, nchildren, stop, looped);
    const double replayed = replayed_diameter(climb_tree(links, cycle_nodes(links, stop)), looped);
    if (!std::isnan(replayed)) return replayed;
    looped = false;
    return climb_every_step(links, nchildren, stop, looped);
}

} // namespace morph
