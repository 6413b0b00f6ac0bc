// One registration from two node tables to its result and the report fields
// that say what it found: the single run, each tree of a batch and the Python
// module all register through it.
#ifndef RUN_TABLE_REGISTRATION_H
#define RUN_TABLE_REGISTRATION_H

#include "morphology/morphfiles.h"
#include "run/registration_report.h"

namespace morph
{

// Registers moving onto fixed.
// Inputs:  fixed, moving  the points matched, one per node (or coordinate)
//          fixed_tree, moving_tree  their trees, or empty ones for bare
//                  coordinates: the parents a sample follows, and the fixed
//                  tree's mean edge length as the unit of the assessment
//          assess  also judge the result (report.quality)
//          report  its options say how to register
//          run     progress and messages go through run.sink
// Outputs: report  fixed_nodes, moving_nodes, stages_ran, result,
//                  registered and (with assess, once registered) quality
//          run     failure kind and stage on failure
// Returns: report.registered
bool register_tables(const PointSet& fixed, const NeuronTree& fixed_tree, const PointSet& moving,
                     const NeuronTree& moving_tree, bool assess, RunContext& run, RunReport& report);

} // namespace morph

#endif
