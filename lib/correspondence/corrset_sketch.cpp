#include "correspondence/corrset_sketch.h"

#include "correspondence/corrset_context_scores.h"
#include "support/simd.h"

#include <cmath>
#include <limits>

namespace morph
{

// The squared distance of two sketches is at most the squared distance of
// the curves (Cauchy-Schwarz per segment), and close to it for smooth
// curves, so small sketch distances point to small scores.
void sketch_curve(const double* v, size_t n, double* out)
{
    for (size_t s = 0; s < kSketchSegments; s++) {
        const size_t k0 = segment_start(n, s), k1 = segment_start(n, s + 1);
        double sum = 0;
        for (size_t k = k0; k < k1; k++) sum += v[k];
        out[s] = k1 > k0 ? sum / std::sqrt(static_cast<double>(k1 - k0)) : 0.0;
    }
}

// The others are stored segment by segment so that the distances form lane
// by lane.
void nearest_sketches(const double* one, const std::vector<double>& others, size_t count, std::vector<double>& dist,
                      size_t* out)
{
    dist.resize(count);
    simd::squared_distances(one, kSketchSegments, others.data(), count, dist.data());
    double best[kSeedPairs];
    size_t n_best = 0;
    for (size_t o = 0; o < count; o++) {
        const double d = dist[o];
        if (n_best == kSeedPairs && !(d < best[kSeedPairs - 1])) continue;
        size_t s = n_best < kSeedPairs ? n_best++ : kSeedPairs - 1;
        while (s > 0 && best[s - 1] > d) {
            best[s] = best[s - 1];
            out[s] = out[s - 1];
            s--;
        }
        best[s] = d;
        out[s] = o;
    }
}

std::vector<double> by_segment(const std::vector<double>& sketches, size_t count)
{
    std::vector<double> t(sketches.size());
    for (size_t o = 0; o < count; o++)
        for (size_t s = 0; s < kSketchSegments; s++) t[s * count + o] = sketches[o * kSketchSegments + s];
    return t;
}

// A sum of len values >= 0, taken in order and divided by a rounded square
// root, is off by at most (len + 3) units of rounding of its computed value
// (and a little more); twice that, plus a few units for forming
// |A - B| - slack * (A + B) itself, is ample.
std::vector<double> segment_slack(size_t n)
{
    constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;
    constexpr double kExtraUnits = 4;
    std::vector<double> slack(kSketchSegments);
    for (size_t s = 0; s < kSketchSegments; s++) {
        const double len = static_cast<double>(segment_start(n, s + 1) - segment_start(n, s));
        slack[s] = 2 * (len + kExtraUnits) * kUnit;
    }
    return slack;
}

} // namespace morph
