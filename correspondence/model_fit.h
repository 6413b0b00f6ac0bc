// Registration models narrower than affine: least-squares rigid and
// similarity fits of point pairs, and the parameters of such a transform.
#ifndef CORRESPONDENCE_MODEL_FIT_H
#define CORRESPONDENCE_MODEL_FIT_H

#include "correspondence/corrset_types.h"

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
// Outputs: x4x4_T  4x4; all zeros when degenerate; untouched when refused
// Returns: false when refused: fewer than kMinOrthogonalPairs pairs or sides
//          of different length (nothing is printed)
bool fit_orthogonal_model(const PointSet& arr_source, const PointSet& arr_target, const OrthogonalFitSettings& settings,
                          NEWMAT::Matrix& x4x4_T);

// A transform read as scale, rotation, mirror and translation:
// linear part = d_scale * Q * (mirrored ? diag(-1, 1, 1) : I), Q a rotation
// by d_angle_deg about arr_axis (right-handed, unit length).
struct ModelParameters {
    double d_scale = 1;
    double d_angle_deg = 0;
    double arr_axis[3] = {1, 0, 0};
    double arr_translation[3] = {0, 0, 0};
    bool b_mirrored = false;
    // Largest entry of |Q^T Q - I|: 0 up to rounding for a rigid or
    // similarity transform, the size of shear and unequal scales otherwise.
    double d_orthogonality_error = 0;
};

// Reads the parameters of a 4x4 transform; the scale is the cube root of the
// determinant's magnitude, so an affine transform gets its mean scale.
// Inputs:  x4x4_T  at least 3x4
// Outputs: params
void describe_transform(const NEWMAT::Matrix& x4x4_T, ModelParameters& params);

} // namespace morph

#endif
