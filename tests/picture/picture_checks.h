// Looking at rendered pictures: nearest palette colours and distances of
// pixels to projected segments.
#ifndef TESTS_PICTURE_PICTURE_CHECKS_H
#define TESTS_PICTURE_PICTURE_CHECKS_H

#include "picture/figure.h"
#include "picture/layout.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <algorithm>
#include <cmath>
#include <vector>

namespace picture_checks
{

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
inline std::vector<std::pair<QPointF, QPointF>> projected_segments(const picture::Figure& fig,
                                                                   const picture::Frame& frame)
{
    std::vector<std::pair<QPointF, QPointF>> out;
    for (const picture::Panel& panel : frame.panels)
        for (const picture::Layer& layer : fig.layers)
            for (const picture::Polyline& line : layer.lines)
                for (size_t i = 1; i < line.points.size(); ++i)
                    out.push_back({picture::project(panel, frame.scale, line.points[i - 1]),
                                   picture::project(panel, frame.scale, line.points[i])});
    return out;
}

} // namespace picture_checks

#endif
