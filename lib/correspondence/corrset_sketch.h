// Sketches of context curves: a few segment sums of each curve. They choose
// which pairs to score first, and they bound a pair's score from below, so
// that most pairs need not be scored at all.
#ifndef CORRESPONDENCE_CORRSET_SKETCH_H
#define CORRESPONDENCE_CORRSET_SKETCH_H

#include <cstddef>
#include <vector>

namespace morph
{

// Segments of a context curve that sketch it.
constexpr size_t kSketchSegments = 16;

// First rank of segment s of a curve of n ranks (s = kSketchSegments gives n).
inline size_t segment_start(size_t n, size_t s)
{
    return n * s / kSketchSegments;
}

// Sketch of a curve of n values: per segment of ranks, its sum over the
// square root of its length (kSketchSegments values into out; 0 for an
// empty segment).
void sketch_curve(const double* v, size_t n, double* out);

// The kSeedPairs of count sketches nearest to one sketch, by squared sketch
// distance, ties to the lower index.
// Inputs:  one  a sketch; others  count sketches stored segment by segment
//          (others[t * count + o]); dist  scratch
// Outputs: out  kSeedPairs indices, nearest first
void nearest_sketches(const double* one, const std::vector<double>& others, size_t count, std::vector<double>& dist,
                      size_t* out);

// Segment-by-segment copy of count sketches stored sketch by sketch.
std::vector<double> by_segment(const std::vector<double>& sketches, size_t count);

// What makes the sketch bound safe in floating point, for curves of n
// values that are all finite and >= 0. For segment s, with A and B two
// computed sketch values,
//   (max(0, |A - B| - slack[s] * (A + B)))^2
// is at most the exact sum of (a_k - b_k)^2 over the segment's ranks: the
// slack covers the rounding of the segment sums (Cauchy-Schwarz does the
// rest). A score summed in rank order from a partial sum P over ranks whose
// segments bound it by L ends at least at (P + L) * kBoundShrink, computed
// in floating point, when that is above kSmallestCut: the shrink covers the
// rounding of the rest of the sum and of the bound, the floor underflow.
constexpr double kBoundShrink = 1 - 1e-6;
constexpr double kSmallestCut = 1e-280;
std::vector<double> segment_slack(size_t n);

} // namespace morph

#endif
