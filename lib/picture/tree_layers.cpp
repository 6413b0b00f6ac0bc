#include "picture/tree_layers.h"

#include "picture/palette.h"
#include "picture/stretches.h"

#include <QHash>
#include <cmath>
#include <map>

namespace morph
{

namespace picture
{

namespace
{

// With lines as wide as the radii, a stretch is cut where the radius leaves
// its band: bands are this ratio wide, so a tapering dendrite is cut a few
// times and not at every node.
constexpr double kRadiusBandRatio = 1.25;
// Radii at or below this are drawn at the minimum width.
constexpr double kSmallestRadius = 1e-6;

bool finite(const Point3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

int radius_band(double r)
{
    if (!(r > kSmallestRadius) || !std::isfinite(r)) return 0;
    return 1 + int(std::lround(std::log(r / kSmallestRadius) / std::log(kRadiusBandRatio)));
}

double band_radius(int band)
{
    return band == 0 ? 0 : kSmallestRadius * std::pow(kRadiusBandRatio, band - 1);
}

} // namespace

void tree_shape(const QList<NeuronSWC>& nodes, TreeShape& shape)
{
    const int n = int(nodes.size());
    shape = TreeShape();
    shape.points.resize(size_t(n));
    shape.parent.assign(size_t(n), -1);
    shape.type.resize(size_t(n));
    shape.radius.resize(size_t(n));
    QHash<int, int> position;
    position.reserve(n);
    for (int i = 0; i < n; ++i) position.insert(nodes[i].n, i);
    for (int i = 0; i < n; ++i) {
        const NeuronSWC& s = nodes[i];
        shape.points[size_t(i)] = Point3{double(s.x), double(s.y), double(s.z)};
        shape.type[size_t(i)] = s.type;
        shape.radius[size_t(i)] = double(s.radius);
        const auto it = position.constFind(s.parent);
        if (it != position.constEnd() && it.value() != i) shape.parent[size_t(i)] = it.value();
    }
}

void add_tree_layer(const TreeShape& shape, const TreeStyle& style, const std::vector<char>& include, Figure& fig)
{
    const size_t n = shape.points.size();
    auto included = [&](size_t i) { return include.empty() || include[i]; };

    // A key stands for one (type, radius band) pair; styles are looked up
    // by key once per run.
    std::map<std::pair<int, int>, int> key_of;
    std::vector<std::pair<int, int>> style_of;
    std::vector<int> key(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const int p = shape.parent[i];
        if (p < 0 || !included(i) || !finite(shape.points[i]) || !finite(shape.points[size_t(p)])) continue;
        const std::pair<int, int> s(style.by_type ? shape.type[i] : 0,
                                    style.radius_width ? radius_band(shape.radius[i]) : 0);
        const auto it = key_of.emplace(s, int(style_of.size())).first;
        if (it->second == int(style_of.size())) style_of.push_back(s);
        key[i] = it->second;
    }
    std::vector<Run> runs;
    split_runs(shape.parent, key, runs);

    Layer layer;
    layer.lines.reserve(runs.size());
    for (const Run& run : runs) {
        Polyline line;
        const std::pair<int, int>& s = style_of[size_t(run.key)];
        line.color = style.by_type ? type_colour(s.first) : style.color;
        line.width_px = style.width_px;
        if (style.radius_width) line.width_units = 2 * band_radius(s.second);
        line.points.reserve(run.nodes.size());
        for (int i : run.nodes) line.points.push_back(shape.points[size_t(i)]);
        layer.lines.push_back(std::move(line));
    }
    for (size_t i = 0; i < n; ++i) {
        if (shape.type[i] != kSomaType || !included(i) || !finite(shape.points[i])) continue;
        Disc d;
        d.centre = shape.points[i];
        d.radius_units = std::isfinite(shape.radius[i]) && shape.radius[i] > 0 ? shape.radius[i] : 0;
        d.color = style.by_type ? type_colour(kSomaType) : style.color;
        layer.discs.push_back(d);
    }
    fig.layers.push_back(std::move(layer));
}

} // namespace picture

} // namespace morph
