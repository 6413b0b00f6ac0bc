/*
 * Makes starting placements by laying the principal axes of one point set on those of another.
 * principal_frame reduces each set to a centre, axes and variances, frame_scale takes a size ratio
 * from two such frames, and global_starts turns the frames and a scale into transforms. Axes fix
 * neither their sign nor, when variances are close, their order, so all 6 orders and 8 sign
 * patterns are laid out.
 */
#include "search/global_starts.h"

#include "correspondence/model_fit.h"
#include "principal_axes/eigaxes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace morph
{

namespace
{

constexpr int kDims = 3;
constexpr int kSignPatterns = 8;

// L = scale * F S M^T with S[i][perm[i]] = sign i.
void laid_axes(const PrincipalFrame& fixed, const PrincipalFrame& moving, const int perm[3], const double sign[3],
               double scale, double linear[3][3])
{
    // The sum runs over the fixed axes i, each receiving moving axis perm[i]; perm {1, 2, 0} lays
    // moving axis 1 on fixed axis 0.
    for (int r = 0; r < kDims; r++)
        for (int c = 0; c < kDims; c++) {
            double v = 0;
            for (int i = 0; i < kDims; i++) v += fixed.axes[r][i] * sign[i] * moving.axes[c][perm[i]];
            linear[r][c] = scale * v;
        }
}

} // namespace

bool principal_frame(const PointSet& points, PrincipalFrame& frame, RunContext& run)
{
    const int n = static_cast<int>(points.size());
    if (n < 2) return false;
    // One row per coordinate: two points are stored as x0 x1 y0 y1 z0 z1.
    std::vector<double> data(kDims * points.size()), projected(data.size());
    for (size_t j = 0; j < points.size(); j++) {
        data[j] = points[j].x;
        data[points.size() + j] = points[j].y;
        data[2 * points.size() + j] = points[j].z;
    }
    double vecs[kDims * kDims], vals[kDims];
    // A solver that does not converge still leaves usable axes.
    eigaxes(data.data(), kDims, n, projected.data(), vecs, vals, run);
    PrincipalFrame f;
    for (int i = 0; i < kDims; i++) {
        const double* row = data.data() + static_cast<size_t>(i) * points.size();
        // Read after eigaxes has run, so the centre is right only while that call leaves data
        // unchanged.
        f.centre[i] = std::accumulate(row, row + points.size(), 0.0) / n;
        f.variances[i] = vals[i];
        for (int k = 0; k < kDims; k++) f.axes[i][k] = vecs[i * kDims + k];
    }
    // A non-finite coordinate shows up in its centre and is refused here, before frame is written.
    for (int i = 0; i < kDims; i++) {
        if (!std::isfinite(f.centre[i]) || !std::isfinite(f.variances[i])) return false;
        for (int k = 0; k < kDims; k++)
            if (!std::isfinite(f.axes[i][k])) return false;
    }
    frame = f;
    return true;
}

void global_starts(const PrincipalFrame& fixed, const PrincipalFrame& moving, double scale, bool mirror,
                   std::vector<NEWMAT::Matrix>& starts)
{
    std::vector<NEWMAT::Matrix> proper, improper;
    // Must begin in ascending order, or next_permutation would stop before all six orders are
    // seen.
    int perm[3] = {0, 1, 2};
    do {
        for (int bits = 0; bits < kSignPatterns; bits++) {
            // Bit i set flips axis i: bits = 5 gives signs -1, 1, -1.
            const double sign[3] = {(bits & 1) ? -1.0 : 1.0, (bits & 2) ? -1.0 : 1.0, (bits & 4) ? -1.0 : 1.0};
            double linear[3][3];
            laid_axes(fixed, moving, perm, sign, scale, linear);
            const MatchPoint from{moving.centre[0], moving.centre[1], moving.centre[2]};
            const MatchPoint to{fixed.centre[0], fixed.centre[1], fixed.centre[2]};
            (determinant3(linear) > 0 ? proper : improper).push_back(transform_through(linear, from, to));
        }
    } while (std::next_permutation(perm, perm + kDims));
    // Proper starts come first, so their positions are the same with or without mirror images.
    starts = proper;
    if (mirror) starts.insert(starts.end(), improper.begin(), improper.end());
}

double frame_scale(const PrincipalFrame& fixed, const PrincipalFrame& moving)
{
    const double vf = fixed.variances[0] + fixed.variances[1] + fixed.variances[2];
    const double vm = moving.variances[0] + moving.variances[1] + moving.variances[2];
    if (!(vf > 0) || !(vm > 0)) return 1;
    // Variance grows with the square of length, hence the root: totals of 36 and 9 give a scale of
    // 2.
    return std::sqrt(vf / vm);
}

} // namespace morph
