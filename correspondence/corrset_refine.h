// Refinement of a registration: trimmed affine iterative closest points.
#ifndef CORRESPONDENCE_CORRSET_REFINE_H
#define CORRESPONDENCE_CORRSET_REFINE_H

#include "correspondence/corrset_util.h"
#include "correspondence/kdtree.h"
#include "correspondence/model_fit.h"
#include "support/run_context.h"

#include <vector>

// What a trimmed ICP refinement did.
struct TrimmedICPStats {
    int n_rounds = 0;         // refitting rounds run
    int n_pairs_start = 0;    // pairs kept by the cut under the starting M
    int n_pairs_final = 0;    // pairs kept by the cut under the returned M
    double d_mean_start = -1; // trimmed mean pair distance of the starting M (-1: none)
    double d_mean_final = -1; // trimmed mean pair distance of the returned M (-1: none)
    bool b_refined = false;   // true: M was replaced by a refined transform
};

namespace morph
{

// The pairs of a transform kept by the cut: pair k joins point arr_indexB[k]
// of B and point arr_indexA[k] of A. The pairs found from B come first (in
// the order of B), then those found from A (in the order of A).
struct ICPPairs {
    std::vector<int> arr_indexB;
    std::vector<int> arr_indexA;
};

} // namespace morph

// Trimmed mean pair distance of a transform, in both directions: each point
// of B, moved by M, is paired with its nearest point of A, and each point of
// A with its nearest moved point of B; in each direction the pairs farther
// than 2.5 times that direction's median pair distance are cut; the mean over
// all remaining pairs is the score. Points with a NaN or infinite coordinate
// (moved or not) make no pair.
// Inputs:  vec_A, kdtree_A  the reference set and its tree (kdtree_build)
//          vec_B            the moved set
//          x4x4_affinematrix  M, 4x4, carrying B into A's frame (row 4 unused)
// Outputs: pairs            the kept pairs
//          d_mean           their mean distance (-1 when none was kept)
// Returns: the number of pairs kept
int q_trimmed_pair_distance(const std::vector<Coord3D_PCM>& vec_A, const morph::KdTree& kdtree_A,
                            const std::vector<Coord3D_PCM>& vec_B, const NEWMAT::Matrix& x4x4_affinematrix,
                            morph::ICPPairs& pairs, double& d_mean);

// Refines the affine transform M that carries B into A's frame by trimmed
// ICP: pair the points as q_trimmed_pair_distance does (both directions, so
// that the fit cannot shrink B onto part of A), refit the 12 affine
// parameters by linear least squares (QR, double precision) over the kept
// pairs, and repeat until the moved points change by less than a relative
// 1e-9 or for 100 rounds. A round with fewer than 4 kept pairs, a singular
// system (coplanar points) or a non-finite fit stops the search. M is
// replaced only by the transform of lowest trimmed mean pair distance met,
// and only when that is lower than M's own; otherwise M is kept and a line
// says so. Deterministic. Progress on standard output:
// "(6). refine affine transform (trimmed ICP) ", then one line per round
// (round 0 scores the starting M).
// Inputs:  vec_A  the reference set (first tree); vec_B  the moved set
//          x4x4_affinematrix  the starting M: 4x4, finite
// Outputs: x4x4_affinematrix  the refined M (row 4 exactly 0 0 0 1) or the
//                             starting M untouched
//          stats              what was done
// Returns: false, with "ERROR: ..." on standard error and M untouched, when
//          A or B is empty or M is not a finite 4x4 matrix; true otherwise
bool q_affine_refine_trimmedICP(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                                NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats);
// The same, its lines through the run's sink; a refusal records an input
// failure of the stage "trimmed ICP".
bool q_affine_refine_trimmedICP(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                                NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats, morph::RunContext& run);
// The same refitting the chosen model over the kept pairs: affine as above;
// rigid (scale 1) or similarity by fit_orthogonal_model, so that a start of
// the model stays of it. Pairs that fix no rotation stop the search. The
// first line names the model ("(6). refine rigid transform (trimmed ICP) ").
bool q_affine_refine_trimmedICP(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                                NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats,
                                const morph::ModelChoice& model, morph::RunContext& run);

#endif
