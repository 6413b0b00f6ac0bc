// Refinement of a registration: trimmed affine iterative closest points.
#ifndef CORRESPONDENCE_CORRSET_REFINE_H
#define CORRESPONDENCE_CORRSET_REFINE_H

#include "correspondence/corrset_util.h"
#include "correspondence/icp_pairing.h"
#include "correspondence/kdtree.h"
#include "correspondence/model_fit.h"
#include "support/run_context.h"

#include <vector>

namespace morph
{

// What a trimmed ICP refinement did.
struct TrimmedICPStats {
    int n_rounds = 0;           // refitting rounds run, over all levels
    int n_levels = 0;           // levels of the coarse-to-fine schedule run
    int n_pairs_start = 0;      // pairs kept by the cut under the starting M
    int n_pairs_final = 0;      // pairs kept by the cut under the returned M
    double d_mean_start = -1;   // trimmed mean pair distance of the starting M (-1: none)
    double d_mean_final = -1;   // trimmed mean pair distance of the returned M (-1: none)
    double cost_start = -1;     // the cost (ICPPairScore) of the starting M (-1: none)
    double cost_final = -1;     // the cost of the returned M
    double share_b_final = 0;   // share of B with a counterpart in A under the returned M
    double share_a_final = 0;   // share of A with a counterpart in B under the returned M
    bool b_refined = false;     // true: M was replaced by a refined transform
    bool hit_round_cap = false; // the rounds on all points ended at their cap, not converged
};

// Refits at most on the coarsest level (the only one of small sets): far more
// than a converging refinement takes, so one that stops at the cap has not
// settled, and the verdict says so.
constexpr int kRefineRoundCap = 100;
// Refits at most on each finer level, which starts near its answer.
constexpr int kRefineFinerRoundCap = 10;
// How the refinement runs; the defaults are the command's.
struct TrimmedICPSettings {
    int max_rounds = morph::kRefineRoundCap;
    int max_finer_rounds = morph::kRefineFinerRoundCap;
    // Converged when the moved points change (RMS) by less than this share
    // of the trimmed mean pair distance: the trees' own scale of error.
    double converged_share = 1e-2;
    // false: every round on all points.
    bool coarse_to_fine = true;
};

// The least-squares fit of the model to pairs, a_k ~ T b_k, as the
// refinement refits its kept pairs: affine by a pivoted QR, rigid or
// similarity by fit_orthogonal_model.
// Inputs:  points_a, points_b  the sets; pairs  indices into them (A's k with B's k)
//          model
// Outputs: x4x4_fit  4x4 (only on success)
// Returns: false for too few pairs (4 affine, 3 otherwise), or pairs that
//          fix no map (collinear or coplanar points, a non-finite fit)
bool fit_model_to_pairs(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                        const morph::ICPPairs& pairs, const morph::ModelChoice& model, NEWMAT::Matrix& x4x4_fit);

// Trimmed mean pair distance of a transform, paired as score_icp_pairs does.
// Inputs:  points_a, kdtree_a  the reference set and its tree (kdtree_build)
//          points_b            the moved set
//          x4x4_affinematrix  M, 4x4, carrying B into A's frame (row 4 unused)
// Outputs: pairs            the kept pairs
//          d_mean           their mean distance (-1 when none was kept)
// Returns: the number of pairs kept
int trimmed_pair_distance(const std::vector<MatchPoint>& points_a, const morph::KdTree& kdtree_a,
                          const std::vector<MatchPoint>& points_b, const NEWMAT::Matrix& x4x4_affinematrix,
                          morph::ICPPairs& pairs, double& d_mean);

// Refines the affine transform M that carries B into A's frame by trimmed
// ICP: pair the points as score_icp_pairs does (both directions, each cut
// where its sorted distances leave the overlap, so that the fit cannot
// shrink B onto part of A), refit the 12 affine parameters by linear least
// squares (QR, double precision) over the kept pairs, and repeat until
// converged (TrimmedICPSettings) or for the round cap. Large sets are refined
// coarse to fine: on every 256th, then every 16th point of each set in file
// order while both keep some thousands of points, then on all, each level
// starting from the best transform of the last. A round with fewer than 4
// kept pairs, a singular system (coplanar points) or a non-finite fit ends
// its level. M is replaced only by the transform of lowest cost met on all
// points, and only when that is lower than M's own; otherwise M is kept and
// a line says so. Deterministic, on any thread count. Progress on standard
// output: "(6). refine affine transform (trimmed ICP) ", then one line per
// round (round 0 scores the starting M on all points) and one per level.
// Inputs:  points_a  the reference set (first tree); points_b  the moved set
//          x4x4_affinematrix  the starting M: 4x4, finite
// Outputs: x4x4_affinematrix  the refined M (row 4 exactly 0 0 0 1) or the
//                             starting M untouched
//          stats              what was done
// Returns: false, with "ERROR: ..." on standard error and M untouched, when
//          A or B is empty or M is not a finite 4x4 matrix; true otherwise
bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats);
// The same, its lines through the run's sink; a refusal records an input
// failure of the stage "trimmed ICP".
bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats, morph::RunContext& run);
// The same refitting the chosen model over the kept pairs: affine as above;
// rigid (scale 1) or similarity by fit_orthogonal_model, so that a start of
// the model stays of it. Pairs that fix no rotation end the level. The
// first line names the model ("(6). refine rigid transform (trimmed ICP) ").
bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats,
                               const morph::ModelChoice& model, morph::RunContext& run);
// The same with the schedule's settings.
bool refine_affine_trimmed_icp(const std::vector<MatchPoint>& points_a, const std::vector<MatchPoint>& points_b,
                               NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats,
                               const morph::ModelChoice& model, const TrimmedICPSettings& settings,
                               morph::RunContext& run);

} // namespace morph

#endif
