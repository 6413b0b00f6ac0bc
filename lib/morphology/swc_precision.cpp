/*
 * Feeds a tree's coordinates and the lengths of its parent edges into one RealScan, from which
 * needs_significant_digits decides the format; append_tree_real then takes such a decision as its
 * significant flag.
 */
#include "morphology/swc_precision.h"

#include "morphology/number_text.h"
#include "support/real_precision.h"

#include <cmath>
#include <unordered_map>
#include <utility>

namespace morph
{

bool tree_needs_significant_digits(const QList<NeuronSWC>& nodes, int decimals)
{
    RealScan scan;
    scan.decimals = decimals;
    for (const NeuronSWC& s : nodes)
        for (float v : {s.x, s.y, s.z}) note_coordinate(scan, double(v));
    // With no recorded move the edge lengths cannot matter, so the index is not built and no edge
    // is measured.
    if (scan.worst_move == 0.0) return false;

    std::unordered_map<int, qsizetype> position;
    position.reserve(size_t(nodes.size()));
    for (qsizetype i = 0; i < nodes.size(); ++i) position[nodes[i].n] = i;
    scan.edges.reserve(size_t(nodes.size()));
    for (const NeuronSWC& s : nodes) {
        const auto it = position.find(s.parent);
        // A root (negative parent) and a node whose parent number is not in the tree have no edge
        // to measure.
        if (s.parent < 0 || it == position.end()) continue;
        const NeuronSWC& p = nodes[it->second];
        // Widened before subtracting, so the difference is not rounded to float.
        const double dx = double(s.x) - double(p.x);
        const double dy = double(s.y) - double(p.y);
        const double dz = double(s.z) - double(p.z);
        note_edge(scan, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return needs_significant_digits(std::move(scan));
}

void append_tree_real(std::string& out, double v, bool significant, int decimals, int width)
{
    if (significant)
        append_significant(out, v);
    else
        append_fixed(out, v, decimals, width);
}

} // namespace morph
