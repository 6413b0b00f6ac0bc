/*
 * Checks the geometry of a picture without drawing one. A box around the points goes to
 * plan_frame, which sets one scale, the panels side by side and the room below them; project then
 * turns a point into a pixel with a panel and that same scale. The tests hold the results to
 * bounds and proportions where margins are free to change, and to exact steps where the direction
 * of an axis is at stake.
 */
#include "picture/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using morph::picture::View;

TEST(RoundLength, OneTwoOrFiveTimesAPowerOfTen)
{
    // The result is the largest 1, 2 or 5 times a power of ten that does not exceed the input: 73
    // gives 50 and 0.3 gives 0.2. Zero, negative, infinite and NaN inputs give 0.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double most, length;
    } cases[] = {{1, 1},     {1.999, 1},     {2, 2},   {4.99, 2},  {5, 5}, {9.99, 5}, {10, 10}, {100, 100},
                 {0.3, 0.2}, {0.001, 0.001}, {73, 50}, {1e6, 1e6}, {0, 0}, {-5, 0},   {inf, 0}, {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(morph::picture::round_length(c.most), c.length) << c.most;
}

TEST(PlanFrame, OneScaleForAllPanelsThatFitsTheWidth)
{
    morph::picture::Box box;
    morph::picture::Figure fig;
    fig.layers.resize(1);
    fig.layers[0].lines.push_back({{{0, 0, 0}, {300, 100, 20}}, Qt::black, 1, 0});
    // The box must take in the figure before the frame is planned, as plan_frame sees only the
    // box: here 300 by 100 by 20.
    morph::picture::add_figure_to_box(fig, box);
    morph::picture::Frame frame;
    const int width = 1000;
    morph::picture::plan_frame(box, {View::xy, View::xz, View::yz}, width, 3, frame);
    ASSERT_EQ(frame.panels.size(), 3u);
    EXPECT_EQ(frame.width, width);
    EXPECT_GT(frame.scale, 0);
    // panels side by side, inside the picture, widths in proportion to the extents
    for (size_t i = 0; i < 3; ++i) {
        const QRectF& r = frame.panels[i].rect;
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), width);
        EXPECT_LE(r.bottom(), frame.footer_top);
        if (i > 0) {
            // Strictly greater, so neighbouring panels keep a gap between them.
            EXPECT_GT(r.left(), frame.panels[i - 1].rect.right());
        }
    }
    // both ends of the box land inside their panels
    for (const morph::picture::Panel& panel : frame.panels)
        for (const morph::picture::Point3& p : fig.layers[0].lines[0].points) {
            const QPointF q = morph::picture::project(panel, frame.scale, p);
            EXPECT_TRUE(panel.rect.contains(q)) << q.x() << " " << q.y();
        }
    const double xy_w = frame.panels[0].rect.width(), yz_w = frame.panels[2].rect.width();
    // The extents alone give a ratio of 3; asking for 2.5 leaves room for margins inside the
    // panels.
    EXPECT_GT(xy_w, 2.5 * yz_w); // x spans 300, y spans 100
    EXPECT_GE(frame.height, int(frame.footer_top + 3 * frame.row_px));
    // The bar's length is in units of the tree, so times the scale it is in pixels.
    EXPECT_GT(frame.scale_bar_length * frame.scale, 0);
    EXPECT_LT(frame.scale_bar_length * frame.scale, width);
}

TEST(PlanFrame, FlatPointAndTallTreesStayDrawable)
{
    // Extents of 0 would make a scale found by plain division infinite, and the needle would make
    // a very tall picture at a scale chosen by width alone. The height may not exceed twice the
    // width, 1200 pixels here.
    const struct {
        const char* what;
        double lo[3], hi[3];
        bool empty;
    } cases[] = {
        {"no points", {0, 0, 0}, {0, 0, 0}, true},
        {"one point", {5, 5, 5}, {5, 5, 5}, false},
        {"flat in z", {0, 0, 0}, {100, 100, 0}, false},
        {"a needle along z", {0, 0, 0}, {0, 0, 1e5}, false},
    };
    for (const auto& c : cases) {
        morph::picture::Box box;
        for (int a = 0; a < 3; ++a) box.lo[a] = c.lo[a], box.hi[a] = c.hi[a];
        box.empty = c.empty;
        morph::picture::Frame frame;
        morph::picture::plan_frame(box, {View::xy, View::xz, View::yz}, 600, 1, frame);
        EXPECT_TRUE(std::isfinite(frame.scale) && frame.scale > 0) << c.what;
        EXPECT_LE(frame.height, 2 * 600) << c.what;
        for (const morph::picture::Panel& p : frame.panels) {
            EXPECT_GT(p.rect.width(), 0) << c.what;
            EXPECT_LE(p.rect.right(), 600) << c.what;
        }
    }
}

TEST(Project, EachViewShowsItsTwoAxesRightwardAndUpward)
{
    morph::picture::Box box;
    // A cube centred on the origin, so the origin must land in the middle of each panel.
    for (int a = 0; a < 3; ++a) box.lo[a] = -50, box.hi[a] = 50;
    box.empty = false;
    morph::picture::Frame frame;
    morph::picture::plan_frame(box, {View::xy, View::xz, View::yz}, 900, 1, frame);
    const double s = frame.scale;
    // a step of 10 along x, y and z moves the pixel by (right, down) in each view
    const struct {
        View view;
        double step[3][2];
        const char *h, *v;
    } cases[] = {
        {View::xy, {{10, 0}, {0, -10}, {0, 0}}, "x", "y"},
        {View::xz, {{10, 0}, {0, 0}, {0, -10}}, "x", "z"},
        {View::yz, {{0, 0}, {10, 0}, {0, -10}}, "y", "z"},
    };
    for (size_t i = 0; i < 3; ++i) {
        const morph::picture::Panel& panel = frame.panels[i];
        ASSERT_EQ(panel.view, cases[i].view);
        EXPECT_STREQ(morph::picture::horizontal_axis_name(panel.view), cases[i].h);
        EXPECT_STREQ(morph::picture::vertical_axis_name(panel.view), cases[i].v);
        const QPointF o = morph::picture::project(panel, s, {0, 0, 0});
        EXPECT_NEAR(o.x(), panel.rect.center().x(), 1e-9);
        EXPECT_NEAR(o.y(), panel.rect.center().y(), 1e-9);
        for (int a = 0; a < 3; ++a) {
            morph::picture::Point3 p;
            (a == 0 ? p.x : a == 1 ? p.y : p.z) = 10;
            // Subtracting the projected origin removes the panel's position and leaves the step
            // alone: 10 units times the scale. Pixel rows count downward, so a step up is
            // negative.
            const QPointF d = morph::picture::project(panel, s, p) - o;
            EXPECT_NEAR(d.x(), cases[i].step[a][0] * s, 1e-9) << i << " axis " << a;
            EXPECT_NEAR(d.y(), cases[i].step[a][1] * s, 1e-9) << i << " axis " << a;
        }
    }
}
