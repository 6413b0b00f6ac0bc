// How good a registration is: the residuals of its matched pairs, a score
// over every node of both sets, the matrix read as rotation, scales and
// shear, and a verdict.
#ifndef REGISTRATION_REGISTRATION_QUALITY_H
#define REGISTRATION_REGISTRATION_QUALITY_H

#include "registration/matrix_reading.h"
#include "registration/registration.h"

namespace morph
{

enum class Verdict { good, doubtful, failed };

// The verdict's thresholds, in units of the fixed tree's mean edge length.
// A node is close when it lies within kCloseUnits of the other set.
constexpr double kCloseUnits = 2.0;
// good: at least this share of the moved nodes is close to a fixed node,
constexpr double kGoodMovedClose = 0.95;
// at least this share of the fixed nodes is close to a moved node (a partial
// tracing covers less of the fixed tree),
constexpr double kGoodFixedClose = 0.4;
// and the median moved-to-fixed distance is at most this.
constexpr double kGoodMedianUnits = 0.5;
// failed: fewer moved nodes than this share are close, or fewer fixed nodes
// than this share; anything between is doubtful.
constexpr double kFailedMovedClose = 0.5;
constexpr double kFailedFixedClose = 0.2;

// RMS, median and largest of a list of distances (all 0 for none).
struct DistanceSummary {
    int count = 0;
    double rms = 0;
    double median = 0;
    double max = 0;
};

struct RegistrationQuality {
    double unit = 1; // the fixed tree's mean edge length (1 when it has no edge)
    // The final matched pairs: those of result.matches within kCloseUnits of
    // each other after the transform, in the same order, and their distances.
    std::vector<std::pair<int, int>> final_pairs;
    std::vector<double> final_distances;
    DistanceSummary pairs;          // of final_distances, in coordinate units
    DistanceSummary moved_to_fixed; // every moved node to its nearest fixed node, in units
    DistanceSummary fixed_to_moved; // every fixed node to its nearest moved node, in units
    double moved_close = 0;         // share of moved nodes within kCloseUnits of a fixed node
    double fixed_close = 0;         // share of fixed nodes within kCloseUnits of a moved node
    int ransac_inliers = 0;         // matched pairs within kCloseUnits under RANSAC's transform
    Verdict verdict = Verdict::failed;
};

// RMS, median (mean of the two middle values for an even count) and largest.
DistanceSummary summarize_distances(std::vector<double> distances);

// Scores a successful registration.
// Inputs:  fixed, moving  the sets registered; result  their registration
//          unit    the fixed tree's mean edge length (<= 0 or not finite: 1)
// Returns: the quality figures and the verdict
RegistrationQuality assess_registration(const PointSet& fixed, const PointSet& moving, const RegistrationResult& result,
                                        double unit);

// "good", "doubtful" or "failed".
const char* verdict_name(Verdict verdict);

} // namespace morph

#endif
