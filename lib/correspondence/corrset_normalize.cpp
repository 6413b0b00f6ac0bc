/*
 * Shifts a point set to its centroid, scales it to a mean distance of 1 from there unless all
 * points coincide, and fills the 4x4 matrix of the same mapping. The two overloads split on
 * emptiness: the one with a run refuses empty input and passes the rest on, while the other does
 * the work and hands over only empty input, so the calls cannot go round in a loop.
 */
#include "correspondence/corrset_normalize.h"

#include <cmath>
#include <utility>

namespace morph
{

bool normalize_point_set(std::vector<MatchPoint> vec_input, std::vector<MatchPoint>& vec_output,
                         NEWMAT::Matrix& x4x4_normalize, morph::RunContext& run)
{
    if (vec_input.empty()) {
        morph::complain(run, "ERROR: Input array is null! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::normalize_points);
        return false;
    }
    return normalize_point_set(std::move(vec_input), vec_output, x4x4_normalize);
}

// The work is done here: RANSAC normalizes every sample, and a run context is
// built only to refuse.
bool normalize_point_set(std::vector<MatchPoint> vec_input, std::vector<MatchPoint>& vec_output,
                         NEWMAT::Matrix& x4x4_normalize)
{
    if (vec_input.empty()) {
        morph::RunContext run;
        return normalize_point_set(std::move(vec_input), vec_output, x4x4_normalize, run);
    }
    vec_output = vec_input;
    // Old contents need no clearing, as all 16 entries are assigned below.
    if (x4x4_normalize.Nrows() != 4 || x4x4_normalize.Ncols() != 4) x4x4_normalize.ReSize(4, 4);

    const double n = static_cast<double>(vec_input.size());
    double sx = 0, sy = 0, sz = 0;
    for (const MatchPoint& p : vec_input) {
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    const double cx = sx / n, cy = sy / n, cz = sz / n;

    for (MatchPoint& p : vec_output) {
        p.x -= cx;
        p.y -= cy;
        p.z -= cz;
    }
    // Radii are measured after the shift, since they are distances from the centroid.
    double sum_radius = 0;
    for (const MatchPoint& p : vec_output) sum_radius += std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const double d = sum_radius / n;

    // Coincident points give d = 0 and an infinite scale; that is not an error.
    const double s = 1.0 / d;
    for (MatchPoint& p : vec_output) {
        p.x *= s;
        p.y *= s;
        p.z *= s;
    }

    // The shift comes before the scale, so the last column is -s * c, from s * (x - c) = s * x - s
    // * c. Points at x = 0 and 4 on the axis give c = 2, d = 2, s = 0.5, and x = 4 maps to 0.5 * 4
    // - 1 = 1.
    x4x4_normalize(1, 1) = s;
    x4x4_normalize(1, 2) = 0;
    x4x4_normalize(1, 3) = 0;
    x4x4_normalize(1, 4) = -s * cx;
    x4x4_normalize(2, 1) = 0;
    x4x4_normalize(2, 2) = s;
    x4x4_normalize(2, 3) = 0;
    x4x4_normalize(2, 4) = -s * cy;
    x4x4_normalize(3, 1) = 0;
    x4x4_normalize(3, 2) = 0;
    x4x4_normalize(3, 3) = s;
    x4x4_normalize(3, 4) = -s * cz;
    x4x4_normalize(4, 1) = 0;
    x4x4_normalize(4, 2) = 0;
    x4x4_normalize(4, 3) = 0;
    x4x4_normalize(4, 4) = 1;
    return true;
}

} // namespace morph
