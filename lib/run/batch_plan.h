// How many trees of a batch run at once, and on how many threads each: the
// cores shared out, no more registrations at once than the memory budget
// holds by the engine's own estimate of a registration's peak.
#ifndef RUN_BATCH_PLAN_H
#define RUN_BATCH_PLAN_H

#include "search/registration.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace morph
{

struct BatchPlan {
    int jobs = 1;    // trees at once
    int threads = 1; // threads of each
};

// The most memory one registration may need, run on a number of threads
// (0: none known).
using PeakBytes = std::function<double(int threads)>;

// Shares the cores out.
// Inputs:  jobs_asked  0: as many as fit; n_trees  trees to register
//          cores  threads the batch may use in all
//          memory_bytes  the memory budget; tree_peak  of one registration
// Returns: jobs (1 .. n_trees, at most jobs_asked when given, else the most
//          of at most cores whose peaks at cores / jobs threads each fit in
//          memory) and cores / jobs threads each (at least 1)
BatchPlan plan_batch(int jobs_asked, size_t n_trees, int cores, double memory_bytes, const PeakBytes& tree_peak);

// The peak of the largest registration among the trees, as the engine
// estimates it before it refuses a registration for memory.
// Inputs:  template_file; tree_files  the trees still to run; options
// Returns: the peak on a number of threads
PeakBytes largest_tree_peak(const std::string& template_file, const std::vector<std::string>& tree_files,
                            const RegistrationOptions& options);

} // namespace morph

#endif
