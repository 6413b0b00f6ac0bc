// The pairs of one trimmed ICP round: each point paired with its nearest
// point of the other set, in both directions, and in each direction only the
// share of the points that has a counterpart, read off the sorted pair
// distances.
#ifndef CORRESPONDENCE_ICP_PAIRING_H
#define CORRESPONDENCE_ICP_PAIRING_H

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_types.h"
#include "correspondence/kdtree.h"

#include <atomic>
#include <cstddef>
#include <vector>

namespace morph
{

// The pairs of a transform kept by the cut: pair k joins point index_b[k]
// of B and point index_a[k] of A. The pairs found from B come first (in
// the order of B), then those found from A (in the order of A).
struct ICPPairs {
    std::vector<int> index_b;
    std::vector<int> index_a;
};

// What the pairs of a transform score: those within each direction's
// overlap_count.
struct ICPPairScore {
    int n_kept = 0;     // pairs kept, both directions
    double d_mean = -1; // their mean distance (-1: none kept)
    double share_b = 0; // share of B's paired points whose pair is kept: B's overlap with A
    double share_a = 0; // the same for A
    double cost = -1;   // lower is better; -1: no pair kept
};

// The generous cut: pairs farther than this many median pair distances are
// dropped. 2.5 keeps the bulk of a jitter's distances while a far part of a
// tree that has no counterpart falls away; the verdict's refits and final
// pairs cut the same way, with this constant.
constexpr double kMedianCutFactor = 2.5;

// Which pairs a round fits to.
enum class ICPCut {
    median,  // each direction's pairs within 2.5 times its median distance: generous far from the answer
    overlap, // the pairs of the score: only the overlap, once near
};

// Each query's distance to its nearest tree point (+inf for none, or a
// query with a NaN or infinite coordinate), over threads; the same on any
// thread count.
// Inputs:  threads  the run's thread count (0: every core); queries; tree
// Outputs: dist     one entry per query
void nearest_distances(int threads, const PointSet& queries, const KdTree& tree, std::vector<double>& dist);

// Sorts distances (+0 or more, not NaN) in ascending order, as std::sort
// would, by their bits.
// Inputs:  values  replaced by their sorted order
void sort_distances(std::vector<double>& values);

// How many of the smallest pair distances of one direction have a
// counterpart: the k of at least kMinOverlapShare of them that minimises
// rms(d_1..d_k) / (k/n)^kOverlapPower, so that a cut is made where the
// sorted distances turn steeply upwards, whatever share of the points lies
// beyond it. Of equal values the larger k.
// Inputs:  sorted  n >= 1 finite distances, ascending
// Returns: k, 1 <= k <= n
size_t overlap_count(const std::vector<double>& sorted);

// Pairs B, moved by M, with A in both directions and scores each direction
// by the pairs within its overlap_count; the cost is the mean over the two
// directions of rms(kept) / share^kOverlapPower, so that a transform that
// shrinks B onto part of A, leaving the rest of A without a counterpart,
// costs more, not less. Points with a NaN or infinite coordinate (moved or
// not) make no pair. The nearest-point searches run over threads; every
// result is the same on any thread count.
// Inputs:  points_a, kdtree_a  the reference set and its tree (kdtree_build)
//          points_b            the moved set
//          rows             M, carrying B into A's frame
//          rule             the pairs to return
//          threads          the run's thread count (0: every core)
//          cancel           when set, the scoring stops between its passes
// Outputs: pairs            the pairs of the rule, those from B first
//          score            what the overlap's pairs score (none kept when
//                           cancelled)
void score_icp_pairs(const PointSet& points_a, const KdTree& kdtree_a, const PointSet& points_b, const AffineRows& rows,
                     ICPCut rule, int threads, ICPPairs& pairs, ICPPairScore& score,
                     const std::atomic<bool>* cancel = nullptr);

} // namespace morph

#endif
