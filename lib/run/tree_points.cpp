/*
 * Turns a tree into the arrays registration works on, and puts moved points back into a copy of
 * it. List position ties everything together: point i, parent entry i and node i belong to the
 * same node, so no function may skip or reorder nodes. Parent links are looked up by node number
 * in a hash built on each call.
 */
#include "run/tree_points.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace morph
{

PointSet tree_points(const NeuronTree& tree)
{
    PointSet pts;
    pts.reserve(static_cast<size_t>(tree.nodes.size()));
    for (const NeuronSWC& node : tree.nodes) pts.push_back({node.x, node.y, node.z});
    return pts;
}

std::vector<int> tree_parents(const NeuronTree& tree)
{
    // As mean_edge_length reads the links: the index may be stale or absent.
    QHash<int, qsizetype> at;
    // insert replaces an earlier entry, so the last node with a repeated number is the one found.
    for (qsizetype i = 0; i < tree.nodes.size(); i++) at.insert(tree.nodes[i].n, i);
    std::vector<int> parents;
    parents.reserve(static_cast<size_t>(tree.nodes.size()));
    for (const NeuronSWC& node : tree.nodes) {
        const auto parent = at.constFind(node.parent);
        // Nodes numbered 5 and 9 with parents -1 and 5 give -1 and 0. A node naming itself gets
        // its own index, not -1.
        parents.push_back(parent == at.constEnd() ? -1 : static_cast<int>(parent.value()));
    }
    return parents;
}

double mean_edge_length(const NeuronTree& tree)
{
    // The index may be stale or absent in a hand-built tree: build our own.
    QHash<int, qsizetype> at;
    for (qsizetype i = 0; i < tree.nodes.size(); i++) at.insert(tree.nodes[i].n, i);
    double sum = 0;
    long count = 0;
    for (qsizetype i = 0; i < tree.nodes.size(); i++) {
        const NeuronSWC& node = tree.nodes[i];
        const auto parent = at.constFind(node.parent);
        // A node that is its own parent is no edge; its length of 0 would pull the mean down.
        if (parent == at.constEnd() || parent.value() == i) continue;
        const NeuronSWC& p = tree.nodes[parent.value()];
        const double dx = double(node.x) - p.x, dy = double(node.y) - p.y, dz = double(node.z) - p.z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // One NaN or infinite length would spoil the whole sum.
        if (!std::isfinite(d)) continue;
        sum += d;
        count++;
    }
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

NeuronTree tree_with_points(const NeuronTree& tree, const PointSet& points)
{
    NeuronTree out = tree;
    // Surplus points are ignored.
    const qsizetype n = std::min(out.nodes.size(), static_cast<qsizetype>(points.size()));
    for (qsizetype i = 0; i < n; i++) {
        NeuronSWC& node = out.nodes[i];
        const MatchPoint& p = points[static_cast<size_t>(i)];
        node.x = static_cast<float>(p.x);
        node.y = static_cast<float>(p.y);
        node.z = static_cast<float>(p.z);
    }
    return out;
}

bool fits_float_range(const PointSet& points)
{
    // 1e39 is finite as a double but too large for a float, hence the second test. An empty set
    // passes.
    const auto fits = [](double v) { return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX); };
    return std::all_of(points.begin(), points.end(),
                       [&](const MatchPoint& p) { return fits(p.x) && fits(p.y) && fits(p.z); });
}

} // namespace morph
