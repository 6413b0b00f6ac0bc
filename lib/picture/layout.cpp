#include "picture/layout.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace picture
{

bool parse_views(const std::string& text, std::vector<View>& views)
{
    if (text == "xy")
        views = {View::xy};
    else if (text == "xz")
        views = {View::xz};
    else if (text == "yz")
        views = {View::yz};
    else if (text == "all")
        views = {View::xy, View::xz, View::yz};
    else
        return false;
    return true;
}

namespace
{

// Outer margin, the space between panels and the blank border inside each
// panel, in pixels.
constexpr double kMarginPx = 16;
constexpr double kGapPx = 28;
constexpr double kPanelPadPx = 8;
// A panel whose extent is below this share of the largest extent gets this
// share, so a flat tree still shows as a line and not as nothing.
constexpr double kMinExtentShare = 0.02;
// The font grows with the picture: this share of the width, within bounds.
constexpr double kFontShare = 1.0 / 90;
constexpr double kMinFontPx = 11;
constexpr double kMaxFontPx = 28;
constexpr double kRowShare = 1.7; // a footer row, in font heights
// The picture is never taller than this many times its width.
constexpr double kMaxAspect = 1.0;
// The scale bar is at most this share of the content width.
constexpr double kScaleBarShare = 0.2;

int u_axis(View v)
{
    return v == View::yz ? 1 : 0;
}
int v_axis(View v)
{
    return v == View::xy ? 1 : 2;
}

double coordinate(const Point3& p, int axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

void add_point(const Point3& p, double r, Box& box)
{
    const double c[3] = {p.x, p.y, p.z};
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) || !std::isfinite(r)) return;
    for (int a = 0; a < 3; ++a) {
        if (box.empty || c[a] - r < box.lo[a]) box.lo[a] = c[a] - r;
        if (box.empty || c[a] + r > box.hi[a]) box.hi[a] = c[a] + r;
    }
    box.empty = false;
}

} // namespace

void add_figure_to_box(const Figure& fig, Box& box)
{
    for (const Layer& layer : fig.layers) {
        for (const Polyline& line : layer.lines)
            for (const Point3& p : line.points) add_point(p, 0, box);
        for (const Disc& d : layer.discs) add_point(d.centre, std::max(0.0, d.radius_units), box);
    }
}

double round_length(double most)
{
    if (!(most > 0) || !std::isfinite(most)) return 0;
    double power = std::pow(10.0, std::floor(std::log10(most)));
    // log10 can land one step off near exact powers of ten
    if (power > most) power /= 10;
    if (power * 10 <= most) power *= 10;
    for (const double step : {5.0, 2.0, 1.0})
        if (step * power <= most) return step * power;
    return power;
}

void plan_frame(const Box& box_in, const std::vector<View>& views, int width, int legend_rows, Frame& frame)
{
    Box box = box_in;
    if (box.empty) {
        for (int a = 0; a < 3; ++a) box.lo[a] = -0.5, box.hi[a] = 0.5;
        box.empty = false;
    }
    double extent[3];
    double largest = 0;
    for (int a = 0; a < 3; ++a) largest = std::max(largest, extent[a] = box.hi[a] - box.lo[a]);
    if (!(largest > 0)) largest = 1;
    double lo[3];
    for (int a = 0; a < 3; ++a) {
        const double e = std::max(extent[a], kMinExtentShare * largest);
        lo[a] = (box.lo[a] + box.hi[a]) / 2 - e / 2;
        extent[a] = e;
    }

    frame = Frame();
    frame.width = width;
    frame.font_px = std::clamp(width * kFontShare, kMinFontPx, kMaxFontPx);
    frame.row_px = frame.font_px * kRowShare;
    const double label_px = frame.font_px * 1.4; // room for a vertical axis name
    const double n = double(views.size());
    double sum_u = 0, max_v = 0;
    for (View v : views) {
        sum_u += extent[u_axis(v)];
        max_v = std::max(max_v, extent[v_axis(v)]);
    }
    const double fixed_px = 2 * kMarginPx + n * (label_px + 2 * kPanelPadPx) + (n - 1) * kGapPx;
    const double content_px = std::max(1.0, width - fixed_px);
    double scale = content_px / sum_u;
    if (max_v * scale > kMaxAspect * width) scale = kMaxAspect * width / max_v;
    frame.scale = scale;

    double x = kMarginPx;
    const double top = kMarginPx;
    const double panel_h = max_v * scale + 2 * kPanelPadPx;
    for (View v : views) {
        Panel panel;
        panel.view = v;
        x += label_px;
        const double w = extent[u_axis(v)] * scale + 2 * kPanelPadPx;
        panel.rect = QRectF(x, top, w, panel_h);
        panel.u0 = lo[u_axis(v)];
        // a panel shorter than the tallest is centred on its own middle
        panel.v0 = lo[v_axis(v)] - (max_v - extent[v_axis(v)]) / 2;
        frame.panels.push_back(panel);
        x += w + kGapPx;
    }
    // a row for the horizontal axis names, then the scale bar and the legend
    frame.footer_top = top + panel_h + frame.row_px * 1.2;
    const int rows = std::max(2, legend_rows);
    frame.height = int(std::ceil(frame.footer_top + rows * frame.row_px + kMarginPx));
    frame.scale_bar_length = round_length(kScaleBarShare * content_px / scale);
}

QPointF project(const Panel& panel, double scale, const Point3& p)
{
    const double u = coordinate(p, u_axis(panel.view));
    const double v = coordinate(p, v_axis(panel.view));
    return QPointF(panel.rect.left() + kPanelPadPx + (u - panel.u0) * scale,
                   panel.rect.bottom() - kPanelPadPx - (v - panel.v0) * scale);
}

const char* horizontal_axis_name(View view)
{
    return view == View::yz ? "y" : "x";
}
const char* vertical_axis_name(View view)
{
    return view == View::xy ? "y" : "z";
}

} // namespace picture

} // namespace morph
