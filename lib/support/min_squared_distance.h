// The scan at the leaves of the k-d tree: the smallest squared distance of a
// query to a run of points, in vector lanes where the processor has them.
#ifndef SUPPORT_MIN_SQUARED_DISTANCE_H
#define SUPPORT_MIN_SQUARED_DISTANCE_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>

namespace morph
{
namespace simd
{

// min(best, smallest (ax-x[k])^2 + (ay-y[k])^2 + (az-z[k])^2 over k < n),
// each sum rounded in that order, as a running minimum that takes strictly
// smaller values only: a NaN sum never wins. The lanes do the scalar
// operations, and the minimum of values that are not NaN does not depend on
// the order in which they are compared, so the result is the scalar loop's.
// Inputs:  x, y, z  n coordinates each; ax, ay, az  the query; best
// Returns: the new minimum
// Inline: it runs at every leaf of every query, and a call across files
// costs the RANSAC score about 4 %.
inline double min_squared_distance(const double* x, const double* y, const double* z, size_t n, double ax, double ay,
                                   double az, double best)
{
    size_t k = 0;
#if defined(__SSE2__)
    const __m128d qx = _mm_set1_pd(ax), qy = _mm_set1_pd(ay), qz = _mm_set1_pd(az);
    // Two accumulators hide the latency of the minimum.
    __m128d m0 = _mm_set1_pd(best), m1 = m0;
    for (; k + 4 <= n; k += 4) {
        const __m128d dx0 = _mm_sub_pd(qx, _mm_loadu_pd(x + k)), dx1 = _mm_sub_pd(qx, _mm_loadu_pd(x + k + 2));
        const __m128d dy0 = _mm_sub_pd(qy, _mm_loadu_pd(y + k)), dy1 = _mm_sub_pd(qy, _mm_loadu_pd(y + k + 2));
        const __m128d dz0 = _mm_sub_pd(qz, _mm_loadu_pd(z + k)), dz1 = _mm_sub_pd(qz, _mm_loadu_pd(z + k + 2));
        const __m128d s0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx0, dx0), _mm_mul_pd(dy0, dy0)), _mm_mul_pd(dz0, dz0));
        const __m128d s1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx1, dx1), _mm_mul_pd(dy1, dy1)), _mm_mul_pd(dz1, dz1));
        // minpd(s, m) is s < m ? s : m, the running minimum's own test.
        m0 = _mm_min_pd(s0, m0);
        m1 = _mm_min_pd(s1, m1);
    }
    double lanes[4];
    _mm_storeu_pd(lanes, m0);
    _mm_storeu_pd(lanes + 2, m1);
    for (double v : lanes)
        if (v < best) best = v;
#endif
    for (; k < n; k++) {
        const double dx = ax - x[k], dy = ay - y[k], dz = az - z[k];
        const double s = dx * dx + dy * dy + dz * dz;
        if (s < best) best = s;
    }
    return best;
}

} // namespace simd
} // namespace morph

#endif
