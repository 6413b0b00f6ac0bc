// One run of the treepair command from files to files: both trees read, the
// moving one registered onto the fixed one, the moved tree written, and the
// transform, the report, the matched pairs and the picture when asked for. A batch runs
// each of its trees through it, so each gives the files a single run gives.
#ifndef REGISTRATION_SINGLE_RUN_H
#define REGISTRATION_SINGLE_RUN_H

#include "registration/registration.h"
#include "registration/registration_quality.h"

#include <optional>

namespace morph
{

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
