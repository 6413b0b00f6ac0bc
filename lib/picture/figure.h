// What a picture shows, before it is projected: layers of polylines and
// filled discs in the trees' own 3-D units, and the legend.
#ifndef PICTURE_FIGURE_H
#define PICTURE_FIGURE_H

#include <QColor>
#include <QString>
#include <vector>

namespace morph
{

namespace picture
{

struct Point3 {
    double x = 0, y = 0, z = 0;
};

// One unbroken line: an unbranched stretch of a tree, or a part of one.
struct Polyline {
    std::vector<Point3> points;
    QColor color;
    double width_px = 1.5;
    // When above 0 the line is this wide in the trees' units instead, but
    // never thinner than width_px.
    double width_units = 0;
};

// A filled disc, such as a soma node.
struct Disc {
    Point3 centre;
    double radius_units = 0;
    QColor color;
};

// Drawn in order: a layer's lines, then its discs, then the next layer.
struct Layer {
    std::vector<Polyline> lines;
    std::vector<Disc> discs;
};

struct LegendEntry {
    QString label;
    QColor color;
};

struct Figure {
    std::vector<Layer> layers;
    std::vector<LegendEntry> legend;
};

} // namespace picture

} // namespace morph

#endif
