/*
 * Replaces the nodes along each unbranched stretch of a tree by points at a fixed path distance.
 * The tree is copied into an arena of points linked by index, cut into segments that run from a
 * key point towards the root, and each segment is rewritten in place while its new points are
 * appended to the arena. Parent links and child counts must be complete before segments are
 * formed, and output numbers must all be assigned before nodes are built. A separate estimate
 * bounds the output size from edge lengths alone.
 */
#include "stages/resampler.h"

#include "morphology/parent_index.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace morph
{

namespace
{

// Coordinates of float size are squared in double: even 6.8e38 squared is about 4.6e77, far inside
// the range.
double distance(const Point& a, const Point& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

void resample_path(Segment& path, double step, PointArena& points)
{
    if (path.empty()) return;
    const long start = path.front();
    // Read before any parent is rewritten: in a segment of one point, the last element is also the
    // start, whose link changes with the first new point.
    const long end_parent = points[static_cast<std::size_t>(path.back())].parent;
    Segment out{start};
    double dist = 0.0;
    std::size_t passed = 0; // input edges passed
    long cur = start;
    // Each element of the path contributes the edge to its parent, so the last edge walked leads
    // to the end parent.
    while (passed < path.size()) {
        const long par = points[static_cast<std::size_t>(cur)].parent;
        if (par == kNoPoint) break;
        const double e = distance(points[static_cast<std::size_t>(cur)], points[static_cast<std::size_t>(par)]);
        dist = dist + e;
        // The start counts as the first element, so the next point belongs at out.size() steps.
        // With step 2 and a single edge of length 5, points land at 2 (t = 0.4) and at 4 (t = 2/3
        // of the remaining 3); the next target, 6, is out of reach. An edge of length 4 gets only
        // the point at 2, because the comparison is strict.
        const double target = static_cast<double>(out.size()) * step;
        if (target < dist) {
            dist = dist - e; // path length up to cur
            const double t = (target - dist) / e;
            Point q;
            {
                const Point& c = points[static_cast<std::size_t>(cur)];
                const Point& p = points[static_cast<std::size_t>(par)];
                // The new point leads on to the far end of the current edge, so the next turn
                // walks the rest of that edge; passed is not raised until the end is reached.
                q.parent = par;
                q.x = c.x + t * (p.x - c.x);
                q.y = c.y + t * (p.y - c.y);
                q.z = c.z + t * (p.z - c.z);
                q.radius = (1 - t) * c.radius + t * p.radius;
            }
            // push_back may move the arena: no references are held across it.
            points.push_back(q);
            const long qi = static_cast<long>(points.size()) - 1;
            points[static_cast<std::size_t>(out.back())].parent = qi;
            out.push_back(qi);
            // Measured to the stored point rather than set to target, so rounding can accumulate
            // here; the slack in resample_node_bound allows for it.
            dist = dist + distance(points[static_cast<std::size_t>(cur)], points[static_cast<std::size_t>(qi)]);
            cur = qi;
        } else {
            cur = par;
            ++passed;
        }
    }
    // In a segment that ends at a root this is kNoPoint, so the last point placed becomes the
    // root.
    points[static_cast<std::size_t>(out.back())].parent = end_parent;
    path.swap(out);
}

NeuronTree resample(NeuronTree input, double step, morph::RunContext& run)
{
    const std::size_t count = static_cast<std::size_t>(input.nodes.size());
    PointArena points;
    // Room for the new points up front (address space only until used), so the
    // arena is not copied as it grows; a bound beyond any sane tree is not trusted.
    constexpr double kMaxReservedPoints = 1 << 24;
    const double bound = resample_node_bound(input, step);
    // An infinite or very large bound skips the reservation, and the arena then grows as points
    // are appended.
    if (bound <= kMaxReservedPoints) points.reserve(static_cast<std::size_t>(bound));
    points.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const NeuronSWC& node = input.nodes[static_cast<qsizetype>(i)];
        points[i].x = node.x;
        points[i].y = node.y;
        points[i].z = node.z;
        points[i].radius = node.radius;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const NeuronSWC& node = input.nodes[static_cast<qsizetype>(i)];
        if (node.parent < 0) continue;
        const long pid = parent_list_index(input, node.parent);
        points[i].parent = pid;
        ++points[static_cast<std::size_t>(pid)].childCount;
    }

    std::vector<Segment> segments;
    for (std::size_t i = 0; i < count; ++i) {
        // Leaves and branching points start segments; a point with one child is reached from that
        // child. If root R has the one child B, and B has leaves L1 and L2, the segments are L1
        // alone, L2 alone, and B followed by R.
        if (points[i].childCount == 1) continue;
        Segment seg{static_cast<long>(i)};
        // Cannot cycle: every appended point has one child, the one before it.
        for (long p = points[i].parent; p != kNoPoint && points[static_cast<std::size_t>(p)].childCount == 1;
             p = points[static_cast<std::size_t>(p)].parent)
            seg.push_back(p);
        segments.push_back(std::move(seg));
    }

    // The order does not affect positions: a segment reads its end parent's index, coordinates and
    // radius, and rewriting another segment changes none of these.
    for (Segment& seg : segments) resample_path(seg, step, points);

    // Output position of every point that is in a segment.
    std::vector<long> out_index(points.size(), kNoPoint);
    // A parent may lie in a later segment, so numbering is finished before the first node is
    // built.
    long k = 0;
    for (const Segment& seg : segments)
        for (long p : seg) out_index[static_cast<std::size_t>(p)] = k++;

    NeuronTree result;
    result.nodes.reserve(static_cast<qsizetype>(k));
    result.node_index.reserve(static_cast<qsizetype>(k));
    for (const Segment& seg : segments)
        for (long p : seg) {
            const Point& pt = points[static_cast<std::size_t>(p)];
            const long self = out_index[static_cast<std::size_t>(p)];
            NeuronSWC node;
            node.n = static_cast<int32_t>(self + 1);
            node.type = 2;
            node.x = static_cast<float>(pt.x);
            node.y = static_cast<float>(pt.y);
            node.z = static_cast<float>(pt.z);
            node.radius = static_cast<float>(pt.radius);
            if (pt.parent == kNoPoint) {
                node.parent = -1;
            } else {
                if (pt.parent == p) morph::say(run, "There is loop in the tree!\n");
                // An end parent has a child count other than 1, so it starts a segment of its own
                // and has an output position. Position 0 is written as number 1.
                node.parent = static_cast<int32_t>(out_index[static_cast<std::size_t>(pt.parent)] + 1);
            }
            result.nodes.append(node);
        }
    for (qsizetype i = 0; i < result.nodes.size(); ++i)
        result.node_index.insert(result.nodes[i].n, static_cast<int>(i));
    return result;
}

NeuronTree resample(NeuronTree input, double step)
{
    morph::RunContext run;
    return resample(std::move(input), step, run);
}

double resample_node_bound(const NeuronTree& input, double step)
{
    // Rounding in the running path length can add a point to an edge beyond
    // length / step; one more per edge covers it.
    constexpr double kPointsPerEdgeSlack = 2.0;
    // For two nodes joined by an edge of length 5 and a step of 2 this gives 2 + 2.5 + 2 = 6.5,
    // against 3 nodes really made.
    double bound = static_cast<double>(input.nodes.size());
    for (const NeuronSWC& node : input.nodes) {
        if (node.parent < 0) continue;
        const NeuronSWC& par = input.nodes[parent_list_index(input, node.parent)];
        Point a, b;
        a.x = node.x, a.y = node.y, a.z = node.z;
        b.x = par.x, b.y = par.y, b.z = par.z;
        const double e = distance(a, b);
        // After one point on an infinite edge the running length becomes infinity minus infinity,
        // which is NaN, and no later comparison succeeds.
        bound += std::isfinite(e) ? e / step + kPointsPerEdgeSlack : 1.0;
    }
    return bound;
}

} // namespace morph
