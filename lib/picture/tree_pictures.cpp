/*
 * Builds figures from neuron trees and passes two kinds of them on to be written. Node lists
 * become shapes through tree_shape, add_tree_layer turns a shape and a style into one layer, and
 * the legend is filled to match what was drawn. Layers are appended bottom first, so the order of
 * the calls decides what hides what. The draw functions build a figure, record a failure when the
 * node lists do not fit together, and otherwise write the picture.
 */
#include "picture/tree_pictures.h"

#include "picture/palette.h"
#include "picture/tree_layers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <set>

namespace morph
{

namespace picture
{

namespace
{

constexpr double kFixedWidthPx = 2.0;
constexpr double kMovingWidthPx = 1.0;
// Wider than the fixed tree's first line (2.5 against 2.0), so where the two trees coincide the
// moved one covers it; the thin fixed line drawn last is what stays visible there.
constexpr double kMovedWidthPx = 2.5;
// The fixed tree drawn again over everything, thin and dark: where the moved
// tree lies on it (a good fit) both stay seen.
constexpr double kFixedOverWidthPx = 0.75;
constexpr double kPairWidthPx = 0.6;
// Pair lines whose median length is below this share of the picture's
// largest extent are a few pixels at most in a panel: too short to be seen,
// so neither drawn nor named in the legend.
constexpr double kVisiblePairShare = 0.01;

// Decides whether a kept node is the given original node; the radius is not compared. As bytes are
// compared, a NaN coordinate matches its own copy, which == would refuse, while 0.0 and -0.0 count
// as different.
bool same_node(const NeuronSWC& a, const NeuronSWC& b)
{
    // bit-equal coordinates: kept nodes are unchanged copies
    return a.n == b.n && a.parent == b.parent && a.type == b.type && std::memcmp(&a.x, &b.x, sizeof a.x) == 0 &&
           std::memcmp(&a.y, &b.y, sizeof a.y) == 0 && std::memcmp(&a.z, &b.z, sizeof a.z) == 0;
}

// The largest side of the box around the points.
double largest_extent(const std::vector<Point3>& a, const std::vector<Point3>& b)
{
    // With no points hi - lo stays minus infinity, and the zero start of extent gives the result
    // 0. A NaN coordinate fails the comparisons in min and max and leaves the bounds unchanged.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const std::vector<Point3>* set : {&a, &b})
        for (const Point3& p : *set) {
            const double v[3] = {p.x, p.y, p.z};
            for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], v[d]), hi[d] = std::max(hi[d], v[d]);
        }
    double extent = 0;
    for (int d = 0; d < 3; ++d) extent = std::max(extent, hi[d] - lo[d]);
    return extent;
}

// True when the median line is long enough to be seen.
bool lines_visible(const std::vector<Polyline>& lines, double extent)
{
    if (lines.empty()) return false;
    std::vector<double> lengths;
    for (const Polyline& l : lines) {
        const Point3 &a = l.points[0], &b = l.points[1];
        lengths.push_back(std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
    }
    // Only the middle element has to land in place, so no full sort is needed. An even count gives
    // the upper median: of 1, 2, 8, 9 it is 8, which is too short in a picture of extent 1000,
    // where the threshold is 10.
    std::nth_element(lengths.begin(), lengths.begin() + std::ptrdiff_t(lengths.size() / 2), lengths.end());
    return lengths[lengths.size() / 2] >= kVisiblePairShare * extent;
}

} // namespace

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

void choose_evenly(size_t count, std::vector<size_t>& chosen)
{
    chosen.clear();
    if (count <= kMaxPairLines) {
        for (size_t i = 0; i < count; ++i) chosen.push_back(i);
        return;
    }
    // Multiplying before dividing spreads the rounding over the range: 500 items give 0, 2, 5, 7
    // and so on up to 497, where a rounded step of 2 would stop at 398. As count exceeds
    // kMaxPairLines here, no item is chosen twice.
    for (size_t k = 0; k < kMaxPairLines; ++k) chosen.push_back(k * count / kMaxPairLines);
}

bool registration_figure(const NamedTree& fixed, const NamedTree& moving, const std::vector<Point3>& moved,
                         const std::vector<std::pair<int, int>>& pairs, Figure& fig, morph::RunContext& run,
                         const RegistrationCaption& caption)
{
    fig = Figure();
    // Checked before any drawing: moved replaces the points of the moving shape below, and the
    // shape's parent indexes would run past a shorter list.
    if (moved.size() != size_t(moving.nodes.size())) {
        morph::complain(run, "ERROR: registration picture: %zu moved points for %lld moving nodes\n", moved.size(),
                        static_cast<long long>(moving.nodes.size()));
        return false;
    }
    TreeShape fixed_shape, moving_shape;
    tree_shape(fixed.nodes, fixed_shape);
    tree_shape(moving.nodes, moving_shape);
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
    // Pairs with an index outside either tree are dropped before the choice, so they take none of
    // the drawn places and do not count in the legend's total.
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
    const bool pairs_seen = lines_visible(links.lines, largest_extent(fixed_shape.points, moved));
    if (!pairs_seen) links.lines.clear();
    fig.layers.push_back(std::move(links));

    // Another placement with the wrong number of points is passed over without an error, and its
    // legend line with it. The test for empty matters when the moving tree has no nodes, as the
    // sizes would then agree.
    const bool other_drawn = caption.other.size() == moved.size() && !caption.other.empty();
    if (other_drawn) {
        TreeShape other_shape = moving_shape;
        other_shape.points = caption.other;
        style.color = other_placement_colour();
        style.width_px = kMovingWidthPx;
        add_tree_layer(other_shape, style, {}, fig);
    }
    style.color = moved_colour();
    style.width_px = kMovedWidthPx;
    add_tree_layer(moved_shape, style, {}, fig);
    style.color = fixed_over_colour();
    style.width_px = kFixedOverWidthPx;
    add_tree_layer(fixed_shape, style, {}, fig);

    fig.legend = {
        {QStringLiteral("fixed: %1").arg(fixed.name), fixed_over_colour()},
        {QStringLiteral("moving as read: %1").arg(moving.name), moving_colour()},
        {QStringLiteral("moved: %1").arg(moving.name), moved_colour()},
    };
    if (other_drawn) fig.legend.push_back({caption.other_label, other_placement_colour()});
    if (pairs_seen)
        fig.legend.push_back(
            {QStringLiteral("matched pairs (%1 of %2)").arg(chosen.size()).arg(usable.size()), pair_colour()});
    if (!caption.verdict.isEmpty()) fig.legend.push_back({caption.verdict, caption_colour()});
    if (!caption.similarity.isEmpty()) fig.legend.push_back({caption.similarity, caption_colour()});
    return true;
}

bool pruning_figure(const NamedTree& original, const QList<NeuronSWC>& kept, Figure& fig, morph::RunContext& run)
{
    fig = Figure();
    std::vector<char> keep(size_t(original.nodes.size()), 0);
    qsizetype k = 0;
    // Walks both lists once and moves on in kept only at a match. With original nodes A, B, C and
    // kept A, C the flags become 1, 0, 1 and k ends at 2. With kept C, A only C is found, k ends
    // at 1 and the list is rejected below.
    for (qsizetype i = 0; i < original.nodes.size() && k < kept.size(); ++i)
        if (same_node(original.nodes[i], kept[k])) keep[size_t(i)] = 1, ++k;
    if (k != kept.size()) {
        morph::complain(run, "ERROR: pruning picture: the kept nodes are not nodes of the tree in its order\n");
        return false;
    }
    std::vector<char> removed(keep.size());
    for (size_t i = 0; i < keep.size(); ++i) removed[i] = static_cast<char>(!keep[i]);

    TreeShape shape;
    tree_shape(original.nodes, shape);
    TreeStyle style;
    style.color = kept_colour();
    // Both layers use the shape of the full tree, with complementary flags. A segment belongs to
    // its child node, so the one joining a deleted twig to the kept tree takes the deleted colour.
    add_tree_layer(shape, style, keep, fig);
    style.color = deleted_colour();
    add_tree_layer(shape, style, removed, fig);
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
        morph::fail(run, morph::Failure::output, morph::Stage::picture);
        return false;
    }
    return write_picture(fig, options, name, run);
}

bool draw_pruning(const NamedTree& original, const QList<NeuronSWC>& kept, const PictureOptions& options,
                  const std::string& name, morph::RunContext& run)
{
    Figure fig;
    if (!pruning_figure(original, kept, fig, run)) {
        morph::fail(run, morph::Failure::output, morph::Stage::picture);
        return false;
    }
    return write_picture(fig, options, name, run);
}

} // namespace picture

} // namespace morph
