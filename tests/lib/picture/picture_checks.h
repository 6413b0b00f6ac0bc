// Looking at rendered pictures: nearest palette colours, distances of
// pixels to projected segments, and how near one layer lies to another.
#ifndef TESTS_LIB_PICTURE_PICTURE_CHECKS_H
#define TESTS_LIB_PICTURE_PICTURE_CHECKS_H

#include "morphology/morphfiles.h"
#include "picture/figure.h"
#include "picture/layout.h"
#include "picture/palette.h"
#include "picture/render.h"
#include "support/run_context.h"
#include "support/run_settings.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <algorithm>
#include <cmath>
#include <vector>

namespace picture_checks
{

// The tests draw as the programs do: off screen, chosen before any picture.
inline const bool kOffscreen = (morph::choose_offscreen_platform(), true);

// A node of radius 1.
inline morph::NeuronSWC node(int n, int type, double x, double y, double z, int parent)
{
    morph::NeuronSWC s;
    s.n = n;
    s.type = type;
    s.x = float(x), s.y = float(y), s.z = float(z);
    s.radius = 1;
    s.parent = parent;
    return s;
}

inline int colour_distance(QRgb a, QColor b)
{
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

// The index of the candidate colour closest to the pixel.
inline size_t nearest_colour(QRgb pixel, const std::vector<QColor>& candidates)
{
    size_t best = 0;
    for (size_t i = 1; i < candidates.size(); ++i)
        if (colour_distance(pixel, candidates[i]) < colour_distance(pixel, candidates[best])) best = i;
    return best;
}

inline double distance_to_segment(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double len2 = QPointF::dotProduct(d, d);
    const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0.0;
    const QPointF q = a + t * d - p;
    return std::sqrt(QPointF::dotProduct(q, q));
}

// Every segment of every line of fig, projected into every panel of frame.
inline std::vector<std::pair<QPointF, QPointF>> projected_segments(const morph::picture::Figure& fig,
                                                                   const morph::picture::Frame& frame)
{
    std::vector<std::pair<QPointF, QPointF>> out;
    for (const morph::picture::Panel& panel : frame.panels)
        for (const morph::picture::Layer& layer : fig.layers)
            for (const morph::picture::Polyline& line : layer.lines)
                for (size_t i = 1; i < line.points.size(); ++i)
                    out.push_back({morph::picture::project(panel, frame.scale, line.points[i - 1]),
                                   morph::picture::project(panel, frame.scale, line.points[i])});
    return out;
}

// The non-background pixels of an image.
inline std::vector<char> drawn(const QImage& image)
{
    std::vector<char> mask(size_t(image.width()) * size_t(image.height()));
    const QRgb white = morph::picture::background_colour().rgb();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            mask[size_t(y) * size_t(image.width()) + size_t(x)] = image.pixel(x, y) != white;
    return mask;
}

// The share of the pixels of `of` that lie within 2 pixels of a pixel of `near`.
inline double share_near(const std::vector<char>& of, const std::vector<char>& near, int w, int h)
{
    long total = 0, close = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!of[size_t(y) * size_t(w) + size_t(x)]) continue;
            ++total;
            bool found = false;
            for (int dy = -2; dy <= 2 && !found; ++dy)
                for (int dx = -2; dx <= 2 && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    found = dx * dx + dy * dy <= 4 && u >= 0 && v >= 0 && u < w && v < h &&
                            near[size_t(v) * size_t(w) + size_t(u)];
                }
            close += found;
        }
    return total ? double(close) / double(total) : 0;
}

inline QImage render_layer(const morph::picture::Figure& fig, size_t layer, const morph::picture::Frame& frame)
{
    morph::picture::Figure one;
    one.layers = {fig.layers[layer]};
    QImage image;
    morph::RunContext run;
    EXPECT_TRUE(morph::picture::render_image(one, frame, false, image, run));
    return image;
}

} // namespace picture_checks

#endif
