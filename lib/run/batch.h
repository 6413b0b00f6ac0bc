// Many trees registered onto one template: each tree by a single
// registration of its own (in a child process, several at once), with a
// summary rewritten after every finished tree, and the trees finished by an
// earlier run with the same template, options and seed skipped. One batch at
// a time works in an output folder.
#ifndef RUN_BATCH_H
#define RUN_BATCH_H

#include "run/batch_list.h"
#include "run/batch_plan.h"
#include "run/batch_summary.h"
#include "run/batch_task.h"
#include "search/registration.h"
#include "support/run_context.h"
#include "verdict/registration_quality.h"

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
    int threads = 0;              // cores the batch may use in all; 0: every core
    bool force = false;           // redo the trees finished before
    bool pictures = false;        // also OUTDIR/NAME.png for each tree
    bool seed_given = false;      // every tree uses seed; else each draws its own
    unsigned int seed = 0;
    // A tree's verdict below it makes the batch's status 4 when every tree's
    // outputs were written.
    std::optional<Verdict> min_verdict;
};

// Registers every tree of settings onto the template, writing OUTDIR/NAME.swc,
// .transform.txt and .json for each, and OUTDIR/summary.csv after every
// finished tree. A line per finished tree through run's sink, and a progress
// bar with the time left when that is the standard one and standard error is
// a terminal; a last line counts the verdicts good, doubtful and failed,
// the errors, and the trees skipped (counted by their earlier verdict too).
// Inputs:  settings; runner  the single registration
//          before_trees  run once in this process after the checks, before
//                   the first tree's process starts and only when a tree is
//                   to run: what every tree shares, made once (the children
//                   get a copy of this process's memory)
// Returns: 0 when every tree succeeded, else the largest exit status among
//          them (a tree whose process ended by a signal counts as 2), or 3
//          when the summary could not be written; 4 when all went well but a
//          tree's verdict is below settings.min_verdict; before any work: 2
//          when the template cannot be read, 3 when the folder cannot be
//          made, 1 when another process works in the folder, its lock
//          cannot be taken or two outputs would be one file
int run_batch(const BatchSettings& settings, const TreeRunner& runner, RunContext& run,
              const std::function<void()>& before_trees = {});

// Writes OUTDIR/summary.csv from the trees' reports.
// Inputs:  trees; outdir; min_verdict  as the batch's
// Returns: the largest exit status among the reports (2 for a tree without
//          a readable report), 3 when the summary could not be written, 1
//          when a batch works in the folder or its lock cannot be taken; 4
//          when all went well but a tree's verdict is below min_verdict
int summarize_batch(const std::vector<BatchTree>& trees, const std::string& outdir,
                    const std::optional<Verdict>& min_verdict, RunContext& run);

} // namespace morph

#endif
