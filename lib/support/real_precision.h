// How many digits the reals of one written file need: the writers' fixed
// decimals, unless they would move a coordinate by a visible share of the
// file's own scale (a tree in metres written as 0.000), and then significant
// digits for the whole file.
#ifndef SUPPORT_REAL_PRECISION_H
#define SUPPORT_REAL_PRECISION_H

#include <string>
#include <vector>

namespace morph
{

// A coordinate may move by at most this share of the file's median edge when
// it is rounded to fixed decimals: well under anything a picture or a
// measurement would show.
constexpr double kFixedMoveShare = 0.01;
// Significant digits of the fallback: every float reads back as it was.
constexpr int kSignificantDigits = 9;

// What a writer learns of its file's reals before it writes them.
struct RealScan {
    int decimals = 3;          // of the writer's fixed format
    double worst_move = 0.0;   // largest move of a coordinate by that rounding
    double extent = 0.0;       // largest finite coordinate magnitude
    std::vector<double> edges; // finite positive edge lengths of the file
};

// Notes one coordinate (NaN and infinities move nothing: they print as words).
void note_coordinate(RealScan& scan, double v);
// Notes one edge of the file; zero, NaN and infinite lengths are no scale.
void note_edge(RealScan& scan, double length);

// Whether the file needs significant digits: some coordinate would move by
// more than kFixedMoveShare of the median edge (of the largest coordinate
// magnitude when the file has no edge of positive length).
// Inputs:  scan  by value: its edges are reordered to find the median
bool needs_significant_digits(RealScan scan);

// Appends v as printf's "%.9g" prints it.
void append_significant(std::string& out, double v);

} // namespace morph

#endif
