// Starts of a registration that need no matching: the moving tree's
// principal axes laid onto the fixed tree's in every axis-aligned way.
#ifndef SEARCH_GLOBAL_STARTS_H
#define SEARCH_GLOBAL_STARTS_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <newmat/newmat.h>

#include <vector>

namespace morph
{

// The ways of laying one frame's axes onto another's without a mirror:
// every order and sign of the three axes whose determinant is +1 (as many
// more mirror).
constexpr int kAxisRotations = 24;

// A point set's principal-axis frame.
struct PrincipalFrame {
    double centre[3] = {0, 0, 0};
    double axes[3][3] = {};          // axes[i][k]: component i of axis k, by decreasing variance
    double variances[3] = {0, 0, 0}; // along each axis
};

// The frame of a set by the sample covariance (eigaxes).
// Inputs:  points  at least 2
//          run     takes the solver's "fail" when it does not converge
// Outputs: frame   (only on success)
// Returns: false for fewer than 2 points or a non-finite frame
bool principal_frame(const PointSet& points, PrincipalFrame& frame, RunContext& run);

// The starts that carry the moving frame onto the fixed one: for every
// signed permutation S of the axes (orders in lexicographic order, each with
// its 8 signs), L = scale * F S Mᵀ (F, M the axes of the fixed and of the
// moving frame) and t = fixed centre - L * moving centre; first the
// kAxisRotations with det L > 0, then, with mirror, the kAxisRotations
// with det L < 0.
// Inputs:  fixed, moving  frames; scale > 0; mirror
// Outputs: starts  replaced: 4x4 transforms, moving -> fixed
void global_starts(const PrincipalFrame& fixed, const PrincipalFrame& moving, double scale, bool mirror,
                   std::vector<NEWMAT::Matrix>& starts);

// The scale that gives the moving frame the fixed one's spread: the square
// root of the ratio of their total variances (1 when either is 0).
double frame_scale(const PrincipalFrame& fixed, const PrincipalFrame& moving);

} // namespace morph

#endif
