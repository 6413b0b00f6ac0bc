// A registration drawn for a check by eye: the fixed tree, the moving tree
// as read, the moved tree, the fixed tree again on top as a thin dark line
// (so that a good fit hides neither), lines for the final matched pairs
// where they are long enough to be seen, and the verdict with its main
// reason in the legend.
#ifndef RUN_REGISTRATION_PICTURE_H
#define RUN_REGISTRATION_PICTURE_H

#include "morphology/morphfiles.h"
#include "search/placement_choice.h"
#include "support/run_context.h"
#include "verdict/registration_quality.h"

#include <string>

namespace morph
{

// Writes the picture of a finished registration as PNG or SVG (by name).
// Inputs:  fixed, moving  the trees as read (file order, as registered)
//          moved          every moving node in the fixed frame
//          quality        its final_pairs are drawn (up to 200, evenly chosen);
//                         its verdict and main reason
//          ambiguity      the search's second placement, drawn when ambiguous
//          name           the picture's name, as the bytes given
// Returns: false, with "ERROR: ..." through run and the failure kind output,
//          when the picture was not written
bool write_registration_picture(const NeuronTree& fixed, const NeuronTree& moving, const PointSet& moved,
                                const RegistrationQuality& quality, const Ambiguity& ambiguity, const std::string& name,
                                RunContext& run);

} // namespace morph

#endif
