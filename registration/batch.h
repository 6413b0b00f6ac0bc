// Many trees registered onto one template: each tree by a single
// registration of its own (in a child process, several at once), with a
// summary rewritten after every finished tree, and the trees finished by an
// earlier run with the same template, options and seed skipped.
#ifndef REGISTRATION_BATCH_H
#define REGISTRATION_BATCH_H

#include "registration/batch_list.h"
#include "registration/batch_summary.h"
#include "registration/registration.h"
#include "registration/registration_quality.h"
#include "support/run_context.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morph
{

struct BatchSettings {
    std::string template_file;
    std::string outdir;
    std::vector<BatchTree> trees; // from choose_batch_trees
    RegistrationOptions options;  // what a tree's report must name for it to be skipped
    int jobs = 0;                 // trees at once; 0: as many as the cores and the memory allow
    bool force = false;           // redo the trees finished before
    bool pictures = false;        // also OUTDIR/NAME.png for each tree
    bool seed_given = false;      // every tree uses seed; else each draws its own
    unsigned int seed = 0;
    // A tree's verdict below it makes the batch's status 4 when every tree's
    // outputs were written.
    std::optional<Verdict> min_verdict;
};

// One tree's registration, from files to files.
struct TreeTask {
    std::string template_file;
    std::string tree_file;
    std::string name;
    std::string output;    // OUTDIR/NAME.swc
    std::string transform; // OUTDIR/NAME.transform.txt
    std::string report;    // OUTDIR/NAME.json
    std::string picture;   // OUTDIR/NAME.png, or empty when none was asked for
    unsigned int seed = 0; // also in TREEPAIR_SEED when the runner starts
    int threads = 1;       // also in MORPH_THREADS when the runner starts
};

// Runs one registration and writes its outputs and report; called in a
// child process of its own. Returns: the registration's exit status
using TreeRunner = std::function<int(const TreeTask&)>;

struct BatchPlan {
    int jobs = 1;    // trees at once
    int threads = 1; // threads of each
};

// Shares the cores out.
// Inputs:  jobs_asked  0: as many as fit; n_trees  trees to register
//          cores  threads the batch may use in all
//          memory_bytes  the memory budget; tree_peak_bytes  the most one registration may need
// Returns: jobs (1 .. n_trees, at most jobs_asked when given, else at most
//          cores and what fits in memory) and cores / jobs threads each (at least 1)
BatchPlan plan_batch(int jobs_asked, size_t n_trees, int cores, double memory_bytes, double tree_peak_bytes);

// Registers every tree of settings onto the template, writing OUTDIR/NAME.swc,
// .transform.txt and .json for each, and OUTDIR/summary.csv after every
// finished tree. A line per finished tree through run's sink, and a progress
// bar with the time left when that is the standard one and standard error is
// a terminal; a last line counts the verdicts good, doubtful and failed,
// the errors, and the trees skipped (counted by their earlier verdict too).
// Inputs:  settings; runner  the single registration
// Returns: 0 when every tree succeeded, else the largest exit status among
//          them (a tree whose process ended by a signal counts as 2), or 3
//          when the summary could not be written; 2 when the template
//          cannot be read, before any work; 4 when all went well but a
//          tree's verdict is below settings.min_verdict
int run_batch(const BatchSettings& settings, const TreeRunner& runner, RunContext& run);

// Writes OUTDIR/summary.csv from the trees' reports.
// Inputs:  trees; outdir
// Returns: the largest exit status among the reports (2 for a tree without
//          a readable report), or 3 when the summary could not be written
int summarize_batch(const std::vector<BatchTree>& trees, const std::string& outdir, RunContext& run);

// Inputs:  outdir; name  a tree's NAME; extension  ".swc", ".transform.txt", ".json", ".png"
// Returns: OUTDIR/NAME with the extension
std::string batch_output(const std::string& outdir, const std::string& name, const char* extension);

} // namespace morph

#endif
