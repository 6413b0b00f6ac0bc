/*
 * Divides cores and memory among simultaneous registrations. largest_tree_peak packs node counts
 * into a function of the thread count, which plan_batch calls as it lowers the number of jobs.
 */
#include "run/batch_plan.h"

#include "run/node_lines.h"

#include <algorithm>
#include <cmath>

namespace morph
{

BatchPlan plan_batch(int jobs_asked, size_t n_trees, int cores, double memory_bytes, const PeakBytes& tree_peak)
{
    BatchPlan plan;
    const long trees = static_cast<long>(std::max<size_t>(n_trees, 1));
    cores = std::max(cores, 1);
    const auto threads_of = [cores](long jobs) { return std::max(1, cores / static_cast<int>(jobs)); };
    long jobs = std::min<long>(jobs_asked > 0 ? jobs_asked : cores, trees);
    // Fewer jobs mean more threads each, so the peak is asked for anew at each step. With 8 cores,
    // 3 trees and memory 12, a peak of 5 at 2 threads gives 15, too much; 2 jobs are then tried at
    // 4 threads.
    if (jobs_asked <= 0 && std::isfinite(memory_bytes))
        while (jobs > 1 && double(jobs) * tree_peak(threads_of(jobs)) > memory_bytes) jobs--;
    plan.jobs = static_cast<int>(std::max(jobs, 1L));
    plan.threads = threads_of(plan.jobs);
    return plan;
}

PeakBytes largest_tree_peak(const std::string& template_file, const std::vector<std::string>& tree_files,
                            const RegistrationOptions& options)
{
    // The largest tree needs the most: the estimate grows with each set's size.
    size_t largest = 0;
    for (const std::string& tree : tree_files) largest = std::max(largest, count_node_lines(tree));
    const size_t n_template = count_node_lines(template_file);
    return [n_template, largest, options](int threads) {
        return registration_peak_bytes(n_template, largest, options, threads);
    };
}

} // namespace morph
