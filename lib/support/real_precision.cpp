/*
 * Measures how far fixed decimals would move a file's coordinates, then weighs the worst move
 * against a typical length to choose the format.
 */
#include "support/real_precision.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace morph
{

void note_coordinate(RealScan& scan, double v)
{
    if (!std::isfinite(v)) return;
    const double scale = std::pow(10.0, scan.decimals);
    // With 3 decimals 0.0004 becomes 0.4, rounds to 0 and so moves by 0.0004.
    const double rounded = std::nearbyint(v * scale) / scale;
    // Beyond 2^53 a double has no fraction: fixed decimals keep it whole.
    const double move = std::isfinite(rounded) ? std::fabs(rounded - v) : 0.0;
    scan.worst_move = std::max(scan.worst_move, move);
    scan.extent = std::max(scan.extent, std::fabs(v));
}

void note_edge(RealScan& scan, double length)
{
    if (std::isfinite(length) && length > 0.0) scan.edges.push_back(length);
}

bool needs_significant_digits(RealScan scan)
{
    if (scan.worst_move == 0.0) return false;
    double scale = scan.extent;
    if (!scan.edges.empty()) {
        const auto mid = scan.edges.begin() + static_cast<std::ptrdiff_t>(scan.edges.size() / 2);
        std::nth_element(scan.edges.begin(), mid, scan.edges.end());
        scale = *mid;
    }
    // A move of 0.0004 against a median edge of 0.02 exceeds 0.0002, so the answer is true.
    return scan.worst_move > kFixedMoveShare * scale;
}

void append_significant(std::string& out, double v)
{
    char tmp[64];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, kSignificantDigits);
    // to_chars writes no terminator; res.ptr marks the end.
    out.append(tmp, res.ptr);
}

} // namespace morph
