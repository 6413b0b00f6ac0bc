// Registration models narrower than affine: their names, and least-squares
// rigid and similarity fits of point pairs.
#ifndef CORRESPONDENCE_MODEL_FIT_H
#define CORRESPONDENCE_MODEL_FIT_H

#include "correspondence/corrset_types.h"
#include "support/determinant3.h"

#include <newmat/newmat.h>

namespace morph
{

// The family of transforms a registration may use.
enum class Model { affine, similarity, rigid };

// The model a registration fits; mirror lets a rigid or similarity map
// reflect (an affine map may already).
struct ModelChoice {
    Model model = Model::affine;
    bool b_mirror = false;
};

// Fewest pairs a rigid or similarity fit takes: three points not on one line
// fix a rotation.
constexpr int kMinOrthogonalPairs = 3;

// Reads a model's name ("affine", "similarity", "rigid").
// Outputs: model  set only when the name is known
// Returns: false for any other name
bool parse_model(const char* name, Model& model);

// The model's name, as parse_model reads it.
const char* model_name(Model model);

// What a rigid or similarity fit may do.
struct OrthogonalFitSettings {
    // false: rigid, the linear part is d_rigid_scale * R; true: its scale is
    // fitted as well.
    bool b_fit_scale = false;
    // The rigid fit's fixed scale: 1 between real coordinates, the ratio of
    // the two normalization scales between normalized sets (so that the map
    // is rigid once the normalization is undone).
    double d_rigid_scale = 1.0;
    // true: R may be a reflection (determinant -1) when that fits better.
    bool b_mirror = false;
};

// Fits T with target[k] ~ T * source[k], T = [c R | t], R orthogonal, by the
// SVD of the cross-covariance of the centred pairs: R = U S V^T with
// S = diag(1, 1, +-1) making det R = +1 (or S = I with mirror), c the fixed
// scale or trace(D S) / (variance of the source), t matching the centroids.
// The fit is degenerate when the pairs do not fix R: fewer than two
// independent directions (coincident or collinear points), with mirror also
// coplanar points (a plane and its mirror image fit alike), or a non-finite
// input.
// Inputs:  arr_source, arr_target  N pairs (target k belongs to source k)
//          settings                 rigid or similarity, the scale, mirror
// Outputs: x4x4_t  4x4; all zeros when degenerate; untouched when refused
// Returns: false when refused: fewer than kMinOrthogonalPairs pairs or sides
//          of different length (nothing is printed)
bool fit_orthogonal_model(const PointSet& arr_source, const PointSet& arr_target, const OrthogonalFitSettings& settings,
                          NEWMAT::Matrix& x4x4_t);

// The mean of a set's points (NaN for an empty set).
MatchPoint centroid_of(const PointSet& points);

// The 4x4 transform with linear part L (linear) that carries `from` to `to`.
// Returns: [L | to - L from], row 4 (0, 0, 0, 1)
NEWMAT::Matrix transform_through(const double linear[3][3], const MatchPoint& from, const MatchPoint& to);

// The orthogonal part of a transform's linear part L = U D V^T: R = U V^T (a
// reflection when L mirrors), and its mean scale (D1 D2 D3)^(1/3).
// Inputs:  x4x4  at least 3 x 3 (rows and columns 1 to 3 are read)
// Outputs: rotation  R, d_scale  (only on success)
// Returns: false when L is not finite or its SVD fails
bool orthogonal_part(const NEWMAT::Matrix& x4x4, double rotation[3][3], double& d_scale);

// The angle, in degrees, of the rotation that takes rotation_from to rotation_to (both
// orthogonal); 180 when exactly one of them is a reflection.
double rotation_angle_deg(const double rotation_from[3][3], const double rotation_to[3][3]);

} // namespace morph

#endif
