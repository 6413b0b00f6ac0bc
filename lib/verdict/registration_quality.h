// How good a registration is: the evidence of the alignment score on both
// trees' cables, the final correspondence and its residuals, whether the
// refinement settled, and the verdict with its reasons. The figures of the
// seed pairs and of every node's nearest node are kept beside them.
#ifndef VERDICT_REGISTRATION_QUALITY_H
#define VERDICT_REGISTRATION_QUALITY_H

#include "search/registration.h"
#include "verdict/alignment_score.h"
#include "verdict/cable_similarity.h"
#include "verdict/matrix_reading.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace morph
{

// Best first: a copy at the noise floor; a different neuron of one shape
// placed right; a placement with an equally good twin; doubtful; failed.
enum class Verdict { good, aligned, ambiguous, doubtful, failed };

// What the verdict takes besides the trees and the result.
struct VerdictInputs {
    VerdictSettings settings;
    // The search found another placement scoring as well (never good).
    bool ambiguous = false;
    int threads = 1; // the run's thread count; the verdict is the same on any
    // The fixed tree's half of the evidence, prepared by the run (null: prepared here).
    const PreparedFixed* fixed_prepared = nullptr;
    // Once set, the verdict stops between its steps; what it gives then is no verdict.
    const std::atomic<bool>* cancel = nullptr;
};

// The nearest-node figures count a node close within this many of the
// fixed tree's mean edge lengths; a seed pair is kept within it.
constexpr double kCloseUnits = 2.0;

// RMS, median and largest of a list of distances (all 0 for none).
struct DistanceSummary {
    int count = 0;
    double rms = 0;
    double median = 0;
    double max = 0;
};

struct RegistrationQuality {
    double unit = 1; // the fixed tree's mean edge length (1 when it has no edge)
    double size = 0; // the fixed tree's bounding-box diagonal
    // The final correspondence over both trees' cable samples, (fixed node,
    // moving node) sorted, each pair once: with the refinement, its pairing
    // (each sampled node and the nearest node of the other tree, both ways);
    // unrefined, each moving sample node and the fixed node at the nearer end
    // of its nearest fixed segment. In each direction pairs beyond 2.5 median
    // distances are cut. final_distances: between the two nodes of each pair.
    std::vector<std::pair<int, int>> final_pairs;
    std::vector<double> final_distances;
    bool pairs_from_refinement = false;
    // The residuals of the final correspondence: its pair distances, or for
    // nearest cable points the distance to the cable; count 0 when none.
    DistanceSummary residuals;
    // The seed pairs (result.matches) within kCloseUnits after the transform.
    DistanceSummary seed_pairs;
    // Over each tree's cable sample (every node of a tree within the budget):
    DistanceSummary moved_to_fixed; // each moved node to its nearest fixed node, in units
    DistanceSummary fixed_to_moved; // each fixed node to its nearest moved node, in units
    double moved_close = 0;         // share of those moved nodes within kCloseUnits of a fixed node
    double fixed_close = 0;         // share of those fixed nodes within kCloseUnits of a moved node
    int ransac_inliers = 0;         // matched pairs within kCloseUnits under RANSAC's transform
    AlignmentEvidence evidence;
    double agreement = 0; // alignment_agreement of the evidence
    // How alike the trees are, with the fit's shear and unequal scales taken
    // off (an imaging axis scale kept): in [0, 1].
    CableSimilarity similarity;
    bool at_round_cap = false; // the refinement used every one of its rounds
    // One sentence per check, saying whether it passed; the main reason is
    // the first failed check's (empty for a good verdict).
    std::vector<std::string> reasons;
    std::string main_reason;
    std::string hint; // what to try when the verdict is not good (empty when good)
    Verdict verdict = Verdict::failed;
    double seconds = 0; // wall-clock time of the assessment
};

// RMS, median (mean of the two middle values for an even count) and largest.
DistanceSummary summarize_distances(std::vector<double> distances);

// Scores a successful registration: the alignment evidence of the moved
// tree on the fixed one, its checks, its similarity and the refinement's
// end. Failed when there are no final pairs or a check fails by far; good
// when every check passes, the refinement settled and there are final
// pairs; aligned when only the checks of the noise floor fail and the
// similarity reaches settings.aligned_similarity; doubtful otherwise. An
// ambiguous search turns good and aligned into ambiguous.
// Inputs:  fixed, moving  the sets registered, with each node's parent
//          index (or empty); result  their registration; options  its model
//          unit    the fixed tree's mean edge length (<= 0 or not finite: 1)
//          inputs  the settings and the search's ambiguity
// Returns: the quality figures and the verdict
RegistrationQuality assess_registration(const PointSet& fixed, const std::vector<int>& fixed_parents,
                                        const PointSet& moving, const std::vector<int>& moving_parents,
                                        const RegistrationResult& result, const RegistrationOptions& options,
                                        double unit, const VerdictInputs& inputs);

// The verdict of judged checks (the step of assess_registration after the
// figures), for tables of cases.
// Inputs:  checks  every check's outcome; similarity  of the result;
//          inputs
// Outputs: verdict; main  the main reason (empty when good)
void decide_verdict(const std::vector<CheckOutcome>& checks, double similarity, const VerdictInputs& inputs,
                    Verdict& verdict, std::string& main);

// Reads a verdict's name. Returns: false for any other text
bool parse_verdict(const char* name, Verdict& verdict);

// True when `verdict` is below `least` in the order good, aligned,
// ambiguous, doubtful, failed.
bool verdict_below(Verdict verdict, Verdict least);

// "good", "aligned", "ambiguous", "doubtful" or "failed".
const char* verdict_name(Verdict verdict);

// Every verdict, best first.
constexpr Verdict kVerdicts[] = {Verdict::good, Verdict::aligned, Verdict::ambiguous, Verdict::doubtful,
                                 Verdict::failed};

} // namespace morph

#endif
