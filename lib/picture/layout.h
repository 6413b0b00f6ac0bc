// Where things go on the picture: three orthogonal projections side by side
// at one scale, with room below them for the axis names, the scale bar and
// the legend.
#ifndef PICTURE_LAYOUT_H
#define PICTURE_LAYOUT_H

#include "picture/figure.h"

#include <QPointF>
#include <QRectF>
#include <string>
#include <vector>

namespace morph
{

namespace picture
{

enum class View { xy, xz, yz };

// Reads a choice of projections: "xy", "xz", "yz" or "all" (the three).
// Outputs: views  (untouched when refused)
// Returns: false for another text
bool parse_views(const std::string& text, std::vector<View>& views);

// The axis-aligned box around a figure's points (discs with their radii).
struct Box {
    double lo[3] = {0, 0, 0};
    double hi[3] = {0, 0, 0};
    bool empty = true;
};

// One projection: its pixel rectangle, and the unit coordinates that map to
// the rectangle's lower left corner.
struct Panel {
    View view = View::xy;
    QRectF rect;
    double u0 = 0, v0 = 0;
};

struct Frame {
    int width = 0, height = 0;
    double scale = 1; // pixels per unit, the same in every panel
    std::vector<Panel> panels;
    double font_px = 12;
    double row_px = 20;
    double footer_top = 0;       // y of the first footer row
    double scale_bar_length = 1; // in units
};

// Narrowest and widest picture widths accepted.
constexpr int kMinWidth = 200;
constexpr int kMaxWidth = 20000;

// Extends box by the finite points of fig (non-finite ones are skipped).
// Outputs: box
void add_figure_to_box(const Figure& fig, Box& box);

// The largest length of the form 1, 2 or 5 times a power of ten that is not
// above most.
// Returns: that length; 0 when most is not a positive finite number
double round_length(double most);

// Plans the panels of the views, left to right, for a picture width pixels
// wide; the scale fills the width unless the picture would get taller than
// wide.
// Inputs:  box  what must be visible (an empty box is taken as one unit
//               around the origin); views  at least one; width in
//               [kMinWidth, kMaxWidth]; legend_rows  lines of the legend
// Outputs: frame
void plan_frame(const Box& box, const std::vector<View>& views, int width, int legend_rows, Frame& frame);

// The pixel position of a point in a panel.
QPointF project(const Panel& panel, double scale, const Point3& p);

// The names of a view's horizontal and vertical axes ("x", "y", "z").
const char* horizontal_axis_name(View view);
const char* vertical_axis_name(View view);

} // namespace picture

} // namespace morph

#endif
