/*
 * Turns neuron trees into figures of coloured layers plus a legend, for overlaid trees, a
 * registration and a pruning. Each tree becomes a shape through tree_shape and then a layer
 * through add_tree_layer, and the order of adding decides what lies on top. The figure builders
 * first reset the figure they are given. The draw functions hand a figure to write_picture only if
 * building it succeeded, and otherwise mark the run as an output failure.
 */
#include "picture/tree_pictures.h"

#include "picture/palette.h"
#include "picture/tree_layers.h"

#include <cmath>
#include <cstring>
#include <set>

namespace picture
{

namespace
{

// The fixed tree goes in first and widest, so its edges still show where a thinner tree covers it.
constexpr double kFixedWidthPx = 2.0;
constexpr double kMovingWidthPx = 1.0;
constexpr double kMovedWidthPx = 1.5;
// The fixed tree drawn again over a good overlay: thin enough to leave the moved tree seen.
constexpr double kFixedOverWidthPx = 0.75;
constexpr double kPairWidthPx = 0.6;

bool same_node(const NeuronSWC& a, const NeuronSWC& b)
{
    // bit-equal coordinates: kept nodes are unchanged copies
    return a.n == b.n && a.parent == b.parent && a.type == b.type && std::memcmp(&a.x, &b.x, sizeof a.x) == 0 &&
           std::memcmp(&a.y, &b.y, sizeof a.y) == 0 && std::memcmp(&a.z, &b.z, sizeof a.z) == 0;
}

} // namespace

// The legend follows the colouring: one entry per tree, or with by_type one per node type. The set
// merges types shared between trees and lists them in ascending order.
void overlay_figure(const std::vector<NamedTree>& trees, bool by_type, bool radius_width, Figure& fig)
{
    fig = Figure();
    std::set<int> types;
    for (size_t t = 0; t < trees.size(); ++t) {
        TreeShape shape;
        tree_shape(trees[t].nodes, shape);
        TreeStyle style;
        style.color = file_colour(int(t));
        style.by_type = by_type;
        style.radius_width = radius_width;
        add_tree_layer(shape, style, {}, fig);
        if (by_type)
            types.insert(shape.type.begin(), shape.type.end());
        else
            fig.legend.push_back({trees[t].name, style.color});
    }
    for (int type : types) fig.legend.push_back({type_name(type), type_colour(type)});
}

// Fills chosen with increasing, distinct indices below count, at most kMaxPairLines of them. With
// a limit of 4, a count of 10 would give 0, 2, 5 and 7. Multiplying before dividing is what
// spreads the picks over the whole range.
void choose_evenly(size_t count, std::vector<size_t>& chosen)
{
    chosen.clear();
    if (count <= kMaxPairLines) {
        for (size_t i = 0; i < count; ++i) chosen.push_back(i);
        return;
    }
    for (size_t k = 0; k < kMaxPairLines; ++k) chosen.push_back(k * count / kMaxPairLines);
}

// moved[i] is the new position of moving node i, and each pair holds a fixed node index and a
// moving node index. Returns false with an error message, leaving the figure empty, if the moved
// points and moving nodes differ in number.
bool registration_figure(const NamedTree& fixed, const NamedTree& moving, const std::vector<Point3>& moved,
                         const std::vector<std::pair<int, int>>& pairs, Figure& fig, morph::RunContext& run,
                         const RegistrationCaption& caption)
{
    fig = Figure();
    if (moved.size() != size_t(moving.nodes.size())) {
        morph::complain(run, "ERROR: registration picture: %zu moved points for %lld moving nodes\n", moved.size(),
                        static_cast<long long>(moving.nodes.size()));
        return false;
    }
    TreeShape fixed_shape, moving_shape;
    tree_shape(fixed.nodes, fixed_shape);
    tree_shape(moving.nodes, moving_shape);
    // The moved tree keeps the moving tree's structure and types; only its points are replaced.
    TreeShape moved_shape = moving_shape;
    moved_shape.points = moved;

    TreeStyle style;
    style.color = fixed_colour();
    style.width_px = kFixedWidthPx;
    add_tree_layer(fixed_shape, style, {}, fig);
    style.color = moving_colour();
    style.width_px = kMovingWidthPx;
    add_tree_layer(moving_shape, style, {}, fig);

    std::vector<std::pair<int, int>> usable;
    // Pairs with an index outside either tree are dropped before thinning, so the indexing below
    // stays in range and the legend's total counts drawable pairs only.
    for (const std::pair<int, int>& p : pairs)
        if (p.first >= 0 && p.first < fixed.nodes.size() && p.second >= 0 && size_t(p.second) < moved.size())
            usable.push_back(p);
    std::vector<size_t> chosen;
    choose_evenly(usable.size(), chosen);
    Layer links;
    for (size_t k : chosen) {
        Polyline line;
        line.color = pair_colour();
        line.width_px = kPairWidthPx;
        line.points = {fixed_shape.points[size_t(usable[k].first)], moved[size_t(usable[k].second)]};
        links.lines.push_back(std::move(line));
    }
    fig.layers.push_back(std::move(links));

    style.color = moved_colour();
    style.width_px = kMovedWidthPx;
    add_tree_layer(moved_shape, style, {}, fig);
    // On a good result the moved tree largely hides the fixed one, so the fixed tree is added once
    // more on top.
    if (caption.good) {
        style.color = fixed_colour();
        style.width_px = kFixedOverWidthPx;
        add_tree_layer(fixed_shape, style, {}, fig);
    }

    fig.legend = {
        {QStringLiteral("fixed: %1").arg(fixed.name), fixed_colour()},
        {QStringLiteral("moving as read: %1").arg(moving.name), moving_colour()},
        {QStringLiteral("moved: %1").arg(moving.name), moved_colour()},
        {QStringLiteral("matched pairs (%1 of %2)").arg(chosen.size()).arg(usable.size()), pair_colour()},
    };
    if (!caption.verdict.isEmpty())
        fig.legend.push_back({caption.verdict, caption.good ? moved_colour() : pair_colour()});
    return true;
}

// Kept nodes must appear in the original's order, because one pass matches both lists. For
// original A B C D and kept A C, k advances at A and at C, and the loop ends with both found. Kept
// C A would match only C, leaving k at 1 instead of 2, and the figure is refused.
bool pruning_figure(const NamedTree& original, const QList<NeuronSWC>& kept, Figure& fig, morph::RunContext& run)
{
    fig = Figure();
    std::vector<char> keep(size_t(original.nodes.size()), 0);
    qsizetype k = 0;
    for (qsizetype i = 0; i < original.nodes.size() && k < kept.size(); ++i)
        if (same_node(original.nodes[i], kept[k])) keep[size_t(i)] = 1, ++k;
    if (k != kept.size()) {
        morph::complain(run, "ERROR: pruning picture: the kept nodes are not nodes of the tree in its order\n");
        return false;
    }
    // The exact complement of keep, so each node is marked in one of the two masks and the shape
    // can be drawn twice without overlap in the marks.
    std::vector<char> removed(keep.size());
    for (size_t i = 0; i < keep.size(); ++i) removed[i] = static_cast<char>(!keep[i]);

    TreeShape shape;
    tree_shape(original.nodes, shape);
    TreeStyle style;
    style.color = kept_colour();
    add_tree_layer(shape, style, keep, fig);
    style.color = deleted_colour();
    add_tree_layer(shape, style, removed, fig);
    // Cannot go negative, as every kept node was matched to a different original node above.
    const qsizetype deleted = original.nodes.size() - kept.size();
    fig.legend = {
        {QStringLiteral("kept: %1 (%2 nodes)").arg(original.name).arg(kept.size()), kept_colour()},
        {QStringLiteral("deleted twigs (%1 nodes)").arg(deleted), deleted_colour()},
    };
    return true;
}

bool draw_registration(const NamedTree& fixed, const NamedTree& moving, const std::vector<Point3>& moved,
                       const std::vector<std::pair<int, int>>& pairs, const PictureOptions& options,
                       const std::string& name, morph::RunContext& run, const RegistrationCaption& caption)
{
    Figure fig;
    if (!registration_figure(fixed, moving, moved, pairs, fig, run, caption)) {
        // The builder has only printed its message; the failure is recorded on the run here.
        morph::fail(run, morph::Failure::output, "picture");
        return false;
    }
    return write_picture(fig, options, name, run);
}

bool draw_pruning(const NamedTree& original, const QList<NeuronSWC>& kept, const PictureOptions& options,
                  const std::string& name, morph::RunContext& run)
{
    Figure fig;
    if (!pruning_figure(original, kept, fig, run)) {
        morph::fail(run, morph::Failure::output, "picture");
        return false;
    }
    return write_picture(fig, options, name, run);
}

} // namespace picture
