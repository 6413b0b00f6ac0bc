/*
 * Runs a registration for each tree in a child process and keeps a summary table in step with the
 * results. run_batch makes the resume key, creates and locks the folder, then sorts the trees into
 * skipped and to-run lists before planning the number of children. Three vectors share one index:
 * settings.trees, tasks and rows, so an entry of to_run or skipped is valid in each. A child hands
 * its result back through its report file, which finished_row turns into a row. Exit statuses are
 * merged by maximum, and the verdict threshold is applied last.
 */
#include "run/batch.h"

#include "run/batch_progress.h"
#include "run/batch_resume.h"
#include "run/registration_report.h"
#include "support/atomic_file.h"
#include "support/child_process.h"
#include "support/console.h"
#include "support/exit_status.h"
#include "support/file_system.h"
#include "support/folder_lock.h"
#include "support/memory_budget.h"
#include "support/parallel.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

namespace morph
{

namespace
{

using Clock = std::chrono::steady_clock;

// A tree whose process ended by a signal (killed for memory, crashed)
// counts as one whose input could not be used.
constexpr int kSignalledStatus = kExitBadInput;
constexpr char kSummaryName[] = "summary.csv";

const char kSkippedMessage[] = "done before with the same template, tree, options and seed (--force redoes it)";

// Returns a status instead of stopping, so callers merge it by maximum: a failed write raises the
// batch's status while the remaining trees still run.
int write_rows(const std::string& outdir, const std::vector<SummaryRow>& rows, RunContext& run)
{
    const std::string name = join_path(outdir, kSummaryName);
    if (write_summary(name.c_str(), rows) == WriteStatus::written) return 0;
    complain(run, "ERROR: %s: the summary could not be written.\n", name.c_str());
    return kExitWriteFailed;
}

// Takes the folder for this process, or says who has it or why it cannot.
// Returns: 0, or kExitOptionError when another process works in it or its
//          lock cannot be taken
int take_folder(const std::string& outdir, FolderLock& lock, RunContext& run)
{
    LockHolder holder;
    std::string error;
    const LockResult got = lock_folder(outdir, LockMode::exclusive, lock, holder, error);
    if (got == LockResult::taken) return 0;
    complain(run, "%s", lock_refusal(outdir, got, holder, error, "give another -d").c_str());
    return kExitOptionError;
}

// Status 4 for rows whose outputs were all written when a verdict is below
// the least one asked for (or none is known).
int judged_status(int status, const std::vector<SummaryRow>& rows, const std::optional<Verdict>& min_verdict)
{
    // A worse status is kept: with a tree that failed with 2 and another with a weak verdict, the
    // answer stays 2. Applying this after the maximum is taken also keeps status 4 from hiding a
    // failed write's 3.
    if (status != kExitWritten || !min_verdict) return status;
    for (const SummaryRow& row : rows) {
        Verdict verdict = Verdict::failed;
        const bool known = parse_verdict(row.verdict.c_str(), verdict);
        if (!known || verdict_below(verdict, *min_verdict)) return kExitJudgedWrong;
    }
    return status;
}

// Every file the batch may write must be a file of its own once links are
// followed (a link in OUTDIR could make two trees' outputs one).
bool outputs_are_distinct(const std::vector<TreeTask>& tasks, const std::string& outdir, RunContext& run)
{
    std::vector<std::string> names = {join_path(outdir, kSummaryName)};
    for (const TreeTask& task : tasks)
        for (const std::string* name : {&task.output, &task.transform, &task.report, &task.picture})
            if (!name->empty()) names.push_back(*name);
    // NamedOutput is built from raw character pointers into names, so names must be complete
    // first: growing it afterwards could move the strings and leave the pointers dangling.
    std::vector<NamedOutput> outputs;
    for (const std::string& name : names) outputs.push_back({name.c_str(), name.c_str()});
    std::string message;
    if (outputs_distinct(outputs, message)) return true;
    complain(run, "%s", message.c_str());
    return false;
}

// The row of a tree whose process has ended.
SummaryRow finished_row(const TreeTask& task, const ChildEnd& end, const BatchSettings& settings)
{
    std::string text, error;
    SummaryRow row;
    // The report is used only after a normal exit; a process killed by a signal may have left it
    // half written. The row's exit status is then the one read from the report.
    if (end.exited && read_text(task.report, text) && summary_row_from_report(task.name, text, row, error)) return row;
    // The maximum keeps a missing report from passing as success: a process that exits with 0 but
    // leaves no usable report gets a row with status 1, and one that exits with 3 keeps 3.
    if (end.exited)
        return summary_row_without_report(task.name, kStatusFailed, std::max(end.exit_status, 1),
                                          "no report was written (exit status " + std::to_string(end.exit_status) +
                                              ")");
    // The process could not write its report: one says how it ended.
    RunReport report;
    report.fixed_file = task.template_file;
    report.moving_file = task.tree_file;
    report.options = settings.options;
    report.output_file = task.output;
    report.transform_file = task.transform;
    report.exit_status = kSignalledStatus;
    report.message = "ERROR: " + task.tree_file + ": the registration ended by signal " + std::to_string(end.signal) +
                     " (" + signal_name(end.signal) + ").\n";
    report.failed_stage = Stage::registration;
    // The row is made from the same JSON text that goes to disk, so a later summary of the folder
    // finds what this one shows. If the write or the parsing fails, the row is built directly from
    // the message.
    if (write_report(task.report.c_str(), report) == WriteStatus::written &&
        summary_row_from_report(task.name, report_json(report), row, error))
        return row;
    return summary_row_without_report(task.name, kStatusFailed, kSignalledStatus, report.message);
}

// The files of each tree, and which trees an earlier run finished.
void prepare_tasks(const BatchSettings& settings, const ResumeKey& key, std::vector<TreeTask>& tasks,
                   std::vector<SummaryRow>& rows, std::vector<size_t>& to_run, std::vector<size_t>& skipped)
{
    const size_t n = settings.trees.size();
    tasks.assign(n, TreeTask());
    rows.assign(n, SummaryRow());
    std::random_device seeds;
    for (size_t i = 0; i < n; i++) {
        const BatchTree& tree = settings.trees[i];
        TreeTask& task = tasks[i];
        task.template_file = settings.template_file;
        task.tree_file = tree.path;
        task.name = tree.name;
        task.output = batch_output(settings.outdir, tree.name, ".swc");
        task.transform = batch_output(settings.outdir, tree.name, ".transform.txt");
        task.report = batch_output(settings.outdir, tree.name, ".json");
        if (settings.pictures) task.picture = batch_output(settings.outdir, tree.name, ".png");
        std::string text, error;
        // done_before must run first, as it supplies the text that the row is parsed from. A tree
        // whose earlier report yields no row falls through and is registered again, its row being
        // replaced by a pending one below.
        if (!settings.force && done_before(task, key, text) &&
            summary_row_from_report(tree.name, text, rows[i], error)) {
            // The status and message are replaced, but the verdict from the earlier report stays
            // in the row, so a skipped tree still counts in judged_status and in the closing line.
            rows[i].status = kStatusSkipped;
            rows[i].message = kSkippedMessage;
            note_other_version(rows[i]);
            skipped.push_back(i);
            continue;
        }
        // The seed is fixed here, in the parent, so a child finds its own in its task. Without a
        // given seed, a number is drawn for each tree that is to run.
        task.seed = settings.seed_given ? settings.seed : static_cast<unsigned int>(seeds());
        // A placeholder, so that a summary written while the batch runs has a row for this tree
        // too; finished_row or a failed start replaces it.
        rows[i] = summary_row_without_report(tree.name, kStatusPending, -1, "");
        to_run.push_back(i);
    }
}

// Runs the trees to_run names, plan.jobs at once, each in a child process;
// rewrites the summary and reports after each.
// Returns: the largest exit status among the trees and the summary's writes
int run_children(const BatchSettings& settings, const TreeRunner& runner, const BatchPlan& plan, const FolderLock& lock,
                 const std::vector<size_t>& to_run, std::vector<TreeTask>& tasks, std::vector<SummaryRow>& rows,
                 BatchProgress& progress, RunContext& run)
{
    int status = 0;
    // Keyed by process id: the tree's index and the time its process started. Its size is the
    // number of occupied slots.
    std::map<int, std::pair<size_t, Clock::time_point>> running;
    size_t next = 0;
    while (next < to_run.size() || !running.empty()) {
        // Fills the free slots before waiting. With 5 trees and 2 jobs, two start at once, and the
        // third starts after one of them has been collected and erased from the map.
        while (next < to_run.size() && running.size() < static_cast<size_t>(plan.jobs)) {
            const size_t i = to_run[next++];
            const TreeTask& task = tasks[i];
            // A report of an earlier run must not outlive a redo that stops half way.
            remove_file(task.report);
            // The closure holds references, so tasks must not be resized while this loop runs. The
            // folder lock stays with the parent, which releases it in run_batch; the child
            // therefore forgets its inherited copy before the runner starts.
            const int pid = start_child([&runner, &task, &lock]() {
                forget_inherited_lock(lock);
                return runner(task);
            });
            // A failed start takes no slot and does not end the batch: the tree gets a failed row,
            // the summary is rewritten, and the loop goes on to the next tree.
            if (pid < 0) {
                rows[i] = summary_row_without_report(task.name, kStatusFailed, kExitBadInput,
                                                     "ERROR: no process could be started for the registration");
                status = std::max({status, kExitBadInput, write_rows(settings.outdir, rows, run)});
                progress.finished(settings.trees[i], rows[i], 0, true);
                continue;
            }
            running[pid] = {i, Clock::now()};
        }
        ChildEnd end;
        if (!wait_child(end)) break;
        const auto it = running.find(end.pid);
        // A child that this loop did not start has no tree to report on and is passed over.
        if (it == running.end()) continue;
        // The index and the start time are read before the erase, which invalidates the iterator.
        const size_t i = it->second.first;
        const double seconds = std::chrono::duration<double>(Clock::now() - it->second.second).count();
        running.erase(it);
        rows[i] = finished_row(tasks[i], end, settings);
        // Rewriting the summary after each child leaves a current table on disk if the batch is
        // interrupted.
        status = std::max({status, rows[i].exit_status, write_rows(settings.outdir, rows, run)});
        progress.finished(settings.trees[i], rows[i], seconds, true);
    }
    return status;
}

} // namespace

std::string batch_output(const std::string& outdir, const std::string& name, const char* extension)
{
    return join_path(outdir, name + extension);
}

// The order of the checks matters: the template is tried before the folder is made, and the lock
// is held before old reports are read, so another batch cannot change them in between. Returns
// after the lock is taken must release it.
int run_batch(const BatchSettings& settings, const TreeRunner& runner, RunContext& run,
              const std::function<void()>& before_trees)
{
    ResumeKey key;
    if (!make_resume_key(settings.template_file, settings.options, settings.seed_given, settings.seed, key)) {
        complain(run, "ERROR: %s: the template cannot be read; no tree is registered.\n",
                 settings.template_file.c_str());
        return kExitBadInput;
    }
    std::string error;
    if (!make_directories(settings.outdir, error)) {
        complain(run, "ERROR: %s: the output folder cannot be made (%s).\n", settings.outdir.c_str(), error.c_str());
        return kExitWriteFailed;
    }
    FolderLock lock;
    if (const int busy = take_folder(settings.outdir, lock, run); busy != 0) return busy;

    std::vector<TreeTask> tasks;
    std::vector<SummaryRow> rows;
    std::vector<size_t> to_run, skipped;
    prepare_tasks(settings, key, tasks, rows, to_run, skipped);
    if (!outputs_are_distinct(tasks, settings.outdir, run)) {
        unlock_folder(lock);
        return kExitOptionError;
    }

    // The stand-by estimate is not consulted when the number of jobs is given or there is nothing
    // to run, which spares reading the files to count their nodes.
    PeakBytes peak = [](int) { return 0.0; };
    if (settings.jobs <= 0 && !to_run.empty()) {
        std::vector<std::string> files;
        for (size_t i : to_run) files.push_back(tasks[i].tree_file);
        peak = largest_tree_peak(settings.template_file, files, settings.options);
    }
    // A copy carries the batch's thread setting into the memory budget, leaving the caller's
    // context as it was.
    RunContext planned = run;
    planned.threads = settings.threads;
    const BatchPlan plan = plan_batch(settings.jobs, to_run.size(), thread_count(settings.threads),
                                      memory_budget(planned, MemoryScope::whole_run), peak);
    for (size_t i : to_run) tasks[i].threads = plan.threads;

    // Written before the first child starts, so the table lists the skipped and pending trees from
    // the outset.
    int status = write_rows(settings.outdir, rows, run);
    BatchProgress progress(rows.size(), to_run.size(), run);
    // Passing false moves the done count forward without feeding the time estimate, which rests on
    // trees that ran.
    for (size_t i : skipped) progress.finished(settings.trees[i], rows[i], 0, false);
    if (!to_run.empty() && before_trees) before_trees();
    status = std::max(status, run_children(settings, runner, plan, lock, to_run, tasks, rows, progress, run));
    // The bar is cleared first, so that the closing line does not land behind it.
    progress.end();
    tell(run, Stream::messages, Severity::note, MessageCode::batch_counts, "%s",
         closing_line(rows, join_path(settings.outdir, kSummaryName)).c_str());
    unlock_folder(lock);
    return judged_status(status, rows, settings.min_verdict);
}

// Works from the reports alone and starts no process. The folder is locked while they are read, so
// that a running batch does not change them midway.
int summarize_batch(const std::vector<BatchTree>& trees, const std::string& outdir,
                    const std::optional<Verdict>& min_verdict, RunContext& run)
{
    FolderLock lock;
    if (is_directory(outdir))
        if (const int busy = take_folder(outdir, lock, run); busy != 0) return busy;
    std::vector<SummaryRow> rows;
    int status = 0;
    for (const BatchTree& tree : trees) {
        const std::string report = batch_output(outdir, tree.name, ".json");
        std::string text, error;
        SummaryRow row;
        if (!read_text(report, text))
            row = summary_row_without_report(tree.name, kStatusMissing, kExitBadInput, report + ": no report");
        else if (!summary_row_from_report(tree.name, text, row, error))
            // A report there that says nothing usable is a failed tree.
            row = summary_row_without_report(tree.name, kStatusFailed, kExitBadInput, report + ": " + error);
        else
            note_other_version(row);
        // Trees with statuses 0, 2 and 1 give 2; one bad report does not stop the others from
        // being listed.
        status = std::max(status, row.exit_status);
        rows.push_back(row);
    }
    status = std::max(status, write_rows(outdir, rows, run));
    unlock_folder(lock);
    return judged_status(status, rows, min_verdict);
}

} // namespace morph
