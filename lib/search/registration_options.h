// A registration's settings in one place: what the caller chooses, the
// sampling budget with its defaults, and the one check of them that every
// front end (the program, the batch, Python) runs. The search's constants are
// in alignment_search.h, the refinement's record (TrimmedICPSettings, with its
// round cap) in correspondence/corrset_refine.h.
#ifndef SEARCH_REGISTRATION_OPTIONS_H
#define SEARCH_REGISTRATION_OPTIONS_H

#include "correspondence/corrset_refine.h"
#include "correspondence/model_fit.h"

#include <optional>

namespace morph
{

// Fewest points a sample may have: the initial matching needs 5.
constexpr int kMinSamplePoints = 5;

// Under refine, sets of more points than this are sampled, unless exact;
// smaller sets are matched whole, which costs them well under a second.
constexpr int kDefaultSamplePoints = 3000;
// The sample such a set is matched on: the matching and RANSAC's scores of
// samples this size take a fraction of a second, and the refinement on every
// node still reaches the jitter floor (larger samples only cost time).
constexpr int kDefaultSampleSize = 800;
// RANSAC's draws when refine matches samples: the refinement on every node
// starts from its transform, and a sixth of the usual draws still gives one
// that it takes to the jitter floor.
constexpr int kSampledRansacIterations = 350;

struct RegistrationOptions {
    bool refine = false;         // trimmed ICP after RANSAC
    Model model = Model::affine; // the transform's family
    bool mirror = false;         // rigid and similarity may mirror
    int max_points = 0;          // larger sets are sampled (5 or more); 0: sample_budget's defaults
    bool exact = false;          // refine matches every point, at any size
    // Refine from the input placement only, for trees that share a frame
    // (implies refine; no RANSAC hypothesis, global start or large turn).
    bool local = false;
    // RANSAC's seed; unset: the clock.
    std::optional<unsigned int> seed;
};

// Whether value is a max_points that a registration takes: a whole number
// from kMinSamplePoints to the largest int. Every front end checks with it.
bool max_points_usable(long long value);

// What is wrong with a set of options; each front end words it in the names
// of its own options.
enum class OptionProblem {
    none,
    sample_too_small,      // max_points negative, or from 1 to kMinSamplePoints - 1
    exact_with_max_points, // exact matches every point, max_points samples
};

// The one check of a registration's options.
OptionProblem validate(const RegistrationOptions& options);

// The set size above which a registration with these options samples a set.
// Returns: max_points when given; kDefaultSamplePoints under refine without
//          exact; else 0 (every point)
int sample_budget(const RegistrationOptions& options);

// The size such a set is sampled to.
// Returns: max_points when given; kDefaultSampleSize under refine without
//          exact; else 0 (every point)
int sample_size(const RegistrationOptions& options);

} // namespace morph

#endif
