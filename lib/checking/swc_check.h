// The checks of swccheck: what the reader did with each line of an SWC file,
// and what is wrong or unusual about the tree it read.
#ifndef CHECKING_SWC_CHECK_H
#define CHECKING_SWC_CHECK_H

#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"

#include <string>
#include <vector>

namespace morph
{

// error: something that changes what the tools read, or a tree they cannot
// use; note: legal, but unusual enough to be worth a look.
enum class SwcSeverity { Error, Note };

struct SwcFinding {
    SwcSeverity severity = SwcSeverity::Error;
    std::string code;    // short and stable, for scripts: "decimal-comma"
    int line = 0;        // 1-based; 0 for the file as a whole
    std::string message; // one sentence without the file name
};

struct SwcCheckResult {
    int nodes = 0;
    int lines = 0;
    int errors = 0;
    int notes = 0;
    std::vector<SwcFinding> findings; // by line, the file as a whole first
};

// Coordinates beyond this magnitude (a metre, in micrometres) are noted: the
// float fields keep only a few digits of them.
constexpr double kSwcFarCoordinate = 1e6;
// Types of the standard set: undefined, soma, axon, basal and apical
// dendrite, custom, unspecified neurite, glia.
constexpr int kSwcMinType = 0;
constexpr int kSwcMaxType = 7;

// Runs every check on one read file.
// Inputs:  tree  as read_swc_file returned it; diag  from the same read
// Outputs: result  replaced
void check_swc(const NeuronTree& tree, const SwcReadDiagnostics& diag, SwcCheckResult& result);

} // namespace morph

#endif
