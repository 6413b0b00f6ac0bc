// One run of the treepair command from files to files: both trees read, the
// moving one registered onto the fixed one, the moved tree written, and the
// transform, the report, the matched pairs and the picture when asked for. A batch runs
// each of its trees through it, so each gives the files a single run gives.
#ifndef RUN_SINGLE_RUN_H
#define RUN_SINGLE_RUN_H

#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "search/registration.h"
#include "verdict/registration_quality.h"

#include <optional>
#include <string>
#include <vector>

namespace morph
{

// A tree file read as a run reads it, once for many runs: a batch reads its
// template so, and each tree's run takes it instead of reading it again.
struct PreparedTree {
    // A text the reading sent, with its own copy of the text.
    struct Said {
        Message record;
        std::string text;
    };
    std::string file; // the name it was read by, as bytes
    NeuronTree tree;
    SwcReadDiagnostics diagnostics; // for the run's misread warning
    std::string sha256;             // of the file's bytes, for the report
    std::vector<Said> said;         // what the reading said, in order, for each run to say again
};

// Reads a tree file for later runs.
// Inputs:  name  the file, as the runs will name it (-t)
// Outputs: prepared
// Returns: false when the reading failed or read no node: the runs then read
//          the file themselves, so that each fails as a single run does
bool prepare_tree_file(const char* name, PreparedTree& prepared);

struct SingleRun {
    // File names as the bytes given; null when not given.
    const char* fixed = nullptr;
    const char* moving = nullptr;
    const char* output = nullptr;
    const char* transform = nullptr;
    const char* report = nullptr;
    const char* matches = nullptr;
    const char* picture = nullptr; // .png or .svg
    // A folder whose lock the run holds shared, as a workflow's job does, so
    // that no batch writes there meanwhile; null: none.
    const char* shared_lock = nullptr;
    // The fixed tree as prepare_tree_file read it from `fixed`; null: read here.
    const PreparedTree* fixed_prepared = nullptr;
    RegistrationOptions options;
    int threads = 0;                   // of the parallel loops; 0: every core
    bool quiet = false;                // errors and warnings only
    MessageSink* sink = &stdio_sink(); // where the run's text goes
    // A verdict below it makes the run's status 4 once every output is written.
    std::optional<Verdict> min_verdict;
};

// Inputs:  request
// Outputs: the files; progress (unless quiet) and messages through
//          request.sink
// Returns: the exit status: 0 every output written whole; 1 no output name or
//          no input name; 2 an input that cannot be used or no transform
//          found; 3 an output that could not be written; 4 every output
//          written, the verdict below min_verdict; 1, before anything is
//          read or written, when the shared_lock cannot be taken. A run that computes the
//          verdict (refined, or with a report, matched pairs, a picture or
//          min_verdict) says "verdict: ..." on standard error when it is not
//          good, also when quiet.
int register_tree_files(const SingleRun& request);

} // namespace morph

#endif
