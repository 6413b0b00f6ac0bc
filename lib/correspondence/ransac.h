// The RANSAC search for the affine transform: samples drawn and fitted in
// order, scored on threads, replayed in order.
#ifndef CORRESPONDENCE_RANSAC_H
#define CORRESPONDENCE_RANSAC_H

#include "correspondence/affine_fit.h"
#include "correspondence/model_fit.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <vector>

namespace morph
{

// Seed of a RANSAC search whose caller gives none: the current calendar time.
unsigned int ransac_seed();

// Searches for the transform of B onto A with the lowest inverse-projection
// error: n_iternum fits of random samples of n_sampleponits matched pairs.
// Each draw of a sample is list[rand() % c], the list being the matched
// indices of A in increasing order (c of them); a draw equal to an earlier
// draw of the same sample is drawn again at once. Degenerate fits are
// skipped; an error that is not strictly smaller than the best (NaN
// included) is never accepted. Draws the sequence of rand() after
// srand(ransac_seed()), from a generator of its own.
// Samples are drawn and fitted in order and scored as by
// inverse_projection_error_total on the run's threads, a score
// stopping once it cannot beat the best; the result and every printed line
// are those of one iteration after another.
// Inputs:  set_a, set_b  point sets; match_a_to_b  |A| entries, -1 or an
//          index of B; n_iternum > 0; n_sampleponits > 3
// Outputs: x4x4_affinematrix  resized to 4x4; the best transform (B -> A),
//          left as it was when no fit was accepted
// Returns: false, with "ERROR: ..." on standard error, on invalid input,
//          fewer matched pairs than the sample size, or a failed fit or score
bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            NEWMAT::Matrix& x4x4_affinematrix);
// The same, drawing from run.random as it stands (the caller seeds it) and
// printing through the run's sink; a refusal records an input failure of
// the stage "RANSAC".
bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            NEWMAT::Matrix& x4x4_affinematrix, morph::RunContext& run);

// The same search with every sample fitted by the chosen model: affine as
// above; rigid and similarity by fit_orthogonal_model (a fit that finds no
// rotation counts as degenerate), the rigid scale fixed to d_rigid_scale,
// the ratio of the normalization scales of A and B, so that the map is
// rigid between the sets before their normalization. Sample size, draws,
// scores and acceptance are those of the affine search.
bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            const morph::ModelChoice& model, double d_rigid_scale, NEWMAT::Matrix& x4x4_affinematrix,
                            morph::RunContext& run);

// The best few distinct transforms of a RANSAC search, for a caller that
// refines several and keeps the one that fits the whole sets best.
struct RansacHypotheses {
    int n_wanted = 0; // most transforms kept, the search's result included
    // A transform whose rotation lies within this of a better kept one's is
    // the same hypothesis.
    double min_angle_deg = 20;
    std::vector<NEWMAT::Matrix> transforms; // best first; [0] is the search's result
    std::vector<double> totals;             // their inverse-projection errors
};

// The same search, also keeping the best few distinct transforms: of the
// kRansacPoolPerHypothesis * n_wanted fits of lowest error (the earlier of
// equal errors first), those whose rotation is not within min_angle_deg of
// a better one's, up to n_wanted. The search's result, its draws and every
// printed line are those of the search without them; only more fits are
// scored to the end. The kept transforms are the same on every thread count.
// Outputs: hypotheses  transforms and totals replaced (none when no fit was
//                      accepted)
bool estimate_affine_ransac(const std::vector<MatchPoint>& set_a, const std::vector<MatchPoint>& set_b,
                            const std::vector<int>& match_a_to_b, int n_iternum, int n_sampleponits,
                            const morph::ModelChoice& model, double d_rigid_scale, NEWMAT::Matrix& x4x4_affinematrix,
                            morph::RansacHypotheses& hypotheses, morph::RunContext& run);

// Reseeds the run's generator with ransac_seed(), as the functions without
// a run context do.
// Outputs: run.random
void seed_from_clock(RunContext& run);

} // namespace morph

#endif
