/*
 * Registers many trees, each in a child process, and keeps a summary table of them on disk.
 * run_batch turns each tree into a task, sets aside those whose earlier report still matches, gets
 * the number of processes from plan_batch, and then alternates between starting children and
 * waiting for one to end. What a child did reaches the parent through its report file and the way
 * it ended, which finished_row turns into a summary row. tasks and rows share the indices of
 * settings.trees, so the summary keeps the caller's order. summarize_batch rebuilds the table from
 * the reports alone.
 */
#include "registration/batch.h"

#include "registration/registration_report.h"
#include "registration/report_field.h"
#include "support/child_process.h"
#include "support/exit_status.h"
#include "support/file_digest.h"
#include "support/file_system.h"
#include "support/memory_budget.h"
#include "support/parallel.h"
#include "support/terminal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace morph
{

namespace
{

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A tree whose process ended by a signal (killed for memory, crashed)
// counts as one whose input could not be used.
constexpr int kSignalledStatus = kExitBadInput;
// The exact matching holds both sets' contexts and two template-by-tree
// matrices of doubles: at most (n_template + n_tree)^2 doubles.
constexpr double kBytesPerSquaredNode = sizeof(double);
constexpr int kBarWidth = 30;
constexpr int kFallbackColumns = 80;

const char kSkippedMessage[] = "done before with the same template, tree, options and seed (--force redoes it)";

// Reads a whole file unchanged. False means it could not be opened or read; an empty file is read
// as empty text and gives true.
bool read_text(const std::string& name, std::string& text)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

// Lines that can be nodes: neither blank nor comments.
size_t count_node_lines(const std::string& name)
{
    // A file that cannot be opened gives no lines and so counts 0.
    std::ifstream in(name, std::ios::binary);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') n++;
    }
    return n;
}

// The "options" object a report of these options holds.
json options_object(const RegistrationOptions& options)
{
    // The options go through the report writer and the parser, as those of an earlier report did,
    // so both sides of the comparison in done_before have the same form and number rounding.
    RunReport report;
    report.options = options;
    return json::parse(report_json(report))["options"];
}

// What a tree's report must say for the tree to be skipped.
struct ResumeKey {
    // Digest of the template's contents, so a renamed but equal template still matches and an
    // edited one does not.
    std::string template_sha256;
    json options;
    bool seed_given = false;
    unsigned int seed = 0;
};

// Whether the earlier report and its files stand for exactly the work task asks for. report_text
// is filled as a side result, so the caller need not read the report again.
bool done_before(const TreeTask& task, const ResumeKey& key, std::string& report_text)
{
    if (!read_text(task.report, report_text)) return false;
    // With exceptions turned off, text that is not JSON comes back as a discarded value and the
    // tree is simply registered again.
    const json j = json::parse(report_text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto value = [&j](std::initializer_list<const char*> keys) { return report_field(j, keys); };
    // A report of a failed run never counts, so failed trees are tried again by the next batch.
    if (value({"exit_status"}) != json(0) || value({"options"}) != key.options) return false;
    if (value({"inputs", "fixed", "sha256"}) != json(key.template_sha256)) return false;
    std::string tree_sha256;
    // The tree file is hashed only after the cheaper checks have passed.
    if (!file_sha256(task.tree_file, tree_sha256) || value({"inputs", "moving", "sha256"}) != json(tree_sha256))
        return false;
    // Without a given seed any earlier seed will do, since a new run would only draw another one.
    if (key.seed_given && value({"seed"}) != json(key.seed)) return false;
    // The outputs are checked for being there, not for their contents. A picture counts only when
    // this batch asks for one, so turning pictures on redoes trees that have none.
    return is_regular_file(task.output) && is_regular_file(task.transform) &&
           (task.picture.empty() || is_regular_file(task.picture));
}

std::string first_line(const std::string& text)
{
    // Cuts at the first "; ", so "bad node; row 7" becomes "bad node"; text without one is
    // returned whole.
    const size_t end = text.find("; ");
    return end == std::string::npos ? text : text.substr(0, end);
}

// The line of a finished tree: "[12/500] cellA.swc ok rms=0.83 (1.9 s)";
// a verdict other than good is named.
std::string progress_line(size_t done, size_t total, const BatchTree& tree, const SummaryRow& row, double seconds)
{
    char head[64];
    snprintf(head, sizeof head, "[%zu/%zu] ", done, total);
    std::string line = head + base_name(tree.path) + " " + row.status;
    if (row.status == kStatusSkipped) return line + " (done before)\n";
    if (row.status == kStatusOk) {
        char rms[64];
        snprintf(rms, sizeof rms, " rms=%.3g", std::strtod(row.residual_rms.c_str(), nullptr));
        line += rms;
        if (row.verdict != "good") line += " verdict=" + row.verdict;
    } else {
        line += " (exit " + std::to_string(row.exit_status) + ")";
        if (!row.message.empty()) line += ": " + first_line(row.message);
    }
    char time[64];
    snprintf(time, sizeof time, " (%.1f s)\n", seconds);
    return line + time;
}

// Rounds to whole seconds before choosing the form, so 59.6 gives "1m00s" and not "60s"; 3725
// gives "1h02m".
std::string duration_text(double seconds)
{
    char text[64];
    const long s = std::lround(seconds);
    if (s >= 3600)
        snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    else
        snprintf(text, sizeof text, "%lds", s);
    return text;
}

// "[=========               ] 12/40, about 3m20s left"
std::string bar_text(size_t done, size_t total, double seconds_left, bool known)
{
    // Multiplies before dividing, because 12 / 40 in whole numbers would be 0: 12 * 30 / 40 fills
    // 9 cells. An empty batch shows a full bar.
    const size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
    std::string bar = "[" + std::string(filled, '=') + std::string(kBarWidth - filled, ' ') + "] ";
    bar += std::to_string(done) + "/" + std::to_string(total);
    if (known) bar += ", about " + duration_text(seconds_left) + " left";
    return bar;
}

// Progress on standard error: the lines, and a bar below them on a terminal.
class Progress
{
  public:
    // The lines go through run's sink; the bar only to a terminal's standard error.
    Progress(size_t total, size_t to_run, RunContext& run)
        : total_(total), to_run_(to_run), bar_(run.sink == &stdio_sink() && is_terminal(stderr)), run_(run)
    {
    }
    // Counts the tree, then clears the bar, writes the line and draws the bar again, so the line
    // takes the bar's place on the screen. ran is false for skipped trees, which keeps them out of
    // the time estimate.
    void finished(const BatchTree& tree, const SummaryRow& row, double seconds, bool ran)
    {
        done_++;
        if (ran) ran_++;
        clear_bar();
        complain(run_, "%s", progress_line(done_, total_, tree, row, seconds).c_str());
        draw_bar();
    }
    void end() { clear_bar(); }

  private:
    void clear_bar()
    {
        // Goes back to the first column and erases to the end of the line.
        if (bar_ && drawn_) fputs("\r\033[K", stderr);
        drawn_ = false;
    }
    void draw_bar()
    {
        // After the last tree no bar is drawn.
        if (!bar_ || done_ == total_) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const bool known = ran_ > 0;
        // Time passed per tree run, times the trees still to run. With 4 of 10 done after 120 s
        // this gives 30 * 6 = 180 s. Trees running side by side are already reflected in the time
        // passed. The min keeps the unsigned difference from wrapping.
        const double left = known ? elapsed / double(ran_) * double(to_run_ - std::min(ran_, to_run_)) : 0;
        std::string text = bar_text(done_, total_, left, known);
        const size_t columns = static_cast<size_t>(terminal_columns(stderr, kFallbackColumns));
        // One column stays free so that the text cannot wrap; clear_bar erases a single line only.
        if (text.size() >= columns) text.resize(columns - 1);
        fputs(text.c_str(), stderr);
        fflush(stderr);
        drawn_ = true;
    }
    // total_ and done_ include the skipped trees, to_run_ and ran_ do not.
    size_t total_, to_run_, done_ = 0, ran_ = 0;
    bool bar_, drawn_ = false;
    RunContext& run_;
    Clock::time_point start_ = Clock::now();
};

// Writes the whole table anew from rows, pending ones included. Returns 0 or the status for a
// failed write, which callers combine by max.
int write_rows(const std::string& outdir, const std::vector<SummaryRow>& rows, RunContext& run)
{
    const std::string name = join_path(outdir, "summary.csv");
    if (write_summary(name.c_str(), rows) == WriteStatus::written) return 0;
    complain(run, "ERROR: %s: the summary could not be written.\n", name.c_str());
    return kExitWriteFailed;
}

// The row of a tree whose process has ended.
SummaryRow finished_row(const TreeTask& task, const ChildEnd& end, const BatchSettings& settings)
{
    std::string text, error;
    SummaryRow row;
    // run_batch removed any older report before the start, so one found here was written by this
    // process.
    if (end.exited && read_text(task.report, text) && summary_row_from_report(task.name, text, row, error)) return row;
    // A process that ended with 0 but left no report still counts as failed, with status 1.
    if (end.exited)
        return summary_row_without_report(task.name, kStatusFailed, std::max(end.exit_status, 1),
                                          "no report was written (exit status " + std::to_string(end.exit_status) +
                                              ")");
    // The process could not write its report: one says how it ended.
    RunReport report;
    // Saved under the tree's own report name, so that a later summarize_batch finds the signal as
    // well.
    report.fixed_file = task.template_file;
    report.moving_file = task.tree_file;
    report.options = settings.options;
    report.output_file = task.output;
    report.transform_file = task.transform;
    report.exit_status = kSignalledStatus;
    report.message = "ERROR: " + task.tree_file + ": the registration ended by signal " + std::to_string(end.signal) +
                     " (" + signal_name(end.signal) + ").\n";
    report.failed_stage = "registration";
    // The row is read back from the same report text, so it agrees with one rebuilt later from the
    // file. If either step fails, the row below is made without a report.
    if (write_report(task.report.c_str(), report) == WriteStatus::written &&
        summary_row_from_report(task.name, report_json(report), row, error))
        return row;
    return summary_row_without_report(task.name, kStatusFailed, kSignalledStatus, report.message);
}

} // namespace

std::string batch_output(const std::string& outdir, const std::string& name, const char* extension)
{
    return join_path(outdir, name + extension);
}

// An asked number of jobs overrides cores and memory, and is limited only by the number of trees.
// For example, 20 trees, 8 cores, 16e9 bytes and a peak of 3.2e9 give min(8, 5) = 5 jobs with 8 /
// 5 = 1 thread each.
BatchPlan plan_batch(int jobs_asked, size_t n_trees, int cores, double memory_bytes, double tree_peak_bytes)
{
    BatchPlan plan;
    // At least 1 even with nothing to register, so the clamp below has a valid range and the
    // division by plan.jobs is never by zero.
    const long trees = static_cast<long>(std::max<size_t>(n_trees, 1));
    cores = std::max(cores, 1);
    long jobs = jobs_asked > 0 ? jobs_asked : cores;
    // Memory counts only when both numbers are known: a peak of 0 or an unlimited budget leaves
    // the cores to decide. A tree larger than the budget still gets one job.
    if (jobs_asked <= 0 && tree_peak_bytes > 0 && std::isfinite(memory_bytes))
        jobs = std::min(jobs, std::max(1L, static_cast<long>(memory_bytes / tree_peak_bytes)));
    jobs = std::clamp(jobs, 1L, trees);
    plan.jobs = static_cast<int>(jobs);
    // Rounds down, so jobs times threads stays within the cores unless more jobs than cores were
    // asked for.
    plan.threads = std::max(1, cores / plan.jobs);
    return plan;
}

int run_batch(const BatchSettings& settings, const TreeRunner& runner, RunContext& run)
{
    ResumeKey key;
    // Comes before the output folder is made, so a template that cannot be read leaves nothing
    // behind.
    if (!file_sha256(settings.template_file, key.template_sha256)) {
        complain(run, "ERROR: %s: the template cannot be read; no tree is registered.\n",
                 settings.template_file.c_str());
        return kExitBadInput;
    }
    std::string error;
    if (!make_directories(settings.outdir, error)) {
        complain(run, "ERROR: %s: the output folder cannot be made (%s).\n", settings.outdir.c_str(), error.c_str());
        return kExitWriteFailed;
    }
    key.options = options_object(settings.options);
    key.seed_given = settings.seed_given;
    key.seed = settings.seed;

    const size_t n = settings.trees.size();
    std::vector<TreeTask> tasks(n);
    std::vector<SummaryRow> rows(n);
    std::vector<size_t> to_run, skipped;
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
        std::string text;
        // Both must succeed: a report that matches but cannot be turned into a row is registered
        // again, and rows[i] is then overwritten by the pending row.
        if (!settings.force && done_before(task, key, text) &&
            summary_row_from_report(tree.name, text, rows[i], error)) {
            rows[i].status = kStatusSkipped;
            rows[i].message = kSkippedMessage;
            skipped.push_back(i);
            continue;
        }
        // The seed is drawn in the parent and stored in the task, so the child gets it ready made.
        task.seed = settings.seed_given ? settings.seed : static_cast<unsigned int>(seeds());
        // Gives trees not yet registered a place in the summaries written while the batch runs.
        rows[i] = summary_row_without_report(tree.name, kStatusPending, -1, "");
        to_run.push_back(i);
    }

    // Stays 0 when the number of jobs was given, since plan_batch then does not look at memory and
    // the files need not be counted.
    double peak = 0;
    if (settings.jobs <= 0 && !to_run.empty()) {
        // With a sample budget the matching holds no more than that many points of a tree.
        const auto matched = [&settings](size_t n) {
            const int cap = sample_budget(settings.options);
            return cap > 0 ? std::min(n, static_cast<size_t>(cap)) : n;
        };
        size_t largest = 0;
        // The largest remaining tree stands for all, because any of them may run beside the
        // others.
        for (size_t i : to_run) largest = std::max(largest, matched(count_node_lines(tasks[i].tree_file)));
        const double nodes = double(matched(count_node_lines(settings.template_file)) + largest);
        // For example, a template and a tree with 20000 nodes together give 4e8 squared nodes, or
        // 3.2e9 bytes at 8 bytes each.
        peak = nodes * nodes * kBytesPerSquaredNode;
    }
    const BatchPlan plan =
        plan_batch(settings.jobs, to_run.size(), thread_count(), memory_budget(MemoryScope::whole_run), peak);
    for (size_t i : to_run) tasks[i].threads = plan.threads;

    int status = 0;
    // Written once before any work, so the summary lists every tree from the start.
    int summary_status = write_rows(settings.outdir, rows, run);
    Progress progress(n, to_run.size(), run);
    for (size_t i : skipped) progress.finished(settings.trees[i], rows[i], 0, false);

    // Process id to the index of its tree and its starting time; its size is the number of
    // processes in use.
    std::map<int, std::pair<size_t, Clock::time_point>> running;
    size_t next = 0;
    while (next < to_run.size() || !running.empty()) {
        // Fills all the free places before waiting, so a new tree starts as soon as one has ended.
        while (next < to_run.size() && running.size() < static_cast<size_t>(plan.jobs)) {
            const size_t i = to_run[next++];
            const TreeTask& task = tasks[i];
            // A report of an earlier run must not outlive a redo that stops half way.
            remove_file(task.report);
            const int pid = start_child([&runner, &task]() {
                // Set inside the child, so each registration sees its own seed and thread count
                // and the parent's environment stays as it was.
                set_environment("TREEPAIR_SEED", std::to_string(task.seed));
                set_environment("MORPH_THREADS", std::to_string(task.threads));
                return runner(task);
            });
            // The tree is marked as failed and the loop goes on to the next one; it takes no place
            // in running.
            if (pid < 0) {
                rows[i] = summary_row_without_report(task.name, kStatusFailed, kExitBadInput,
                                                     "ERROR: no process could be started for the registration");
                status = std::max(status, kExitBadInput);
                summary_status = std::max(summary_status, write_rows(settings.outdir, rows, run));
                progress.finished(settings.trees[i], rows[i], 0, true);
                continue;
            }
            running[pid] = {i, Clock::now()};
        }
        ChildEnd end;
        if (!wait_child(end)) break;
        const auto it = running.find(end.pid);
        // A process that is not in running belongs to no tree of this batch, so its end changes no
        // row.
        if (it == running.end()) continue;
        const size_t i = it->second.first;
        const double seconds = std::chrono::duration<double>(Clock::now() - it->second.second).count();
        running.erase(it);
        rows[i] = finished_row(tasks[i], end, settings);
        // The batch keeps the largest exit status, so one failure is not hidden by later
        // successes.
        status = std::max(status, rows[i].exit_status);
        summary_status = std::max(summary_status, write_rows(settings.outdir, rows, run));
        progress.finished(settings.trees[i], rows[i], seconds, true);
    }
    // Takes the bar off the screen before the closing line is written, also when the loop ended
    // early.
    progress.end();
    size_t n_ok = 0, n_failed = 0;
    // Whatever is neither ok nor skipped is counted as failed.
    for (const SummaryRow& row : rows) {
        if (row.status == kStatusOk)
            n_ok++;
        else if (row.status != kStatusSkipped)
            n_failed++;
    }
    complain(run, "%zu trees: %zu ok, %zu failed, %zu skipped (summary: %s)\n", n, n_ok, n_failed, skipped.size(),
             join_path(settings.outdir, "summary.csv").c_str());
    return std::max(status, summary_status);
}

// Starts no registration and checks no digests: it takes each report as it stands, under the same
// file names run_batch uses.
int summarize_batch(const std::vector<BatchTree>& trees, const std::string& outdir, RunContext& run)
{
    std::vector<SummaryRow> rows;
    int status = 0;
    for (const BatchTree& tree : trees) {
        const std::string report = batch_output(outdir, tree.name, ".json");
        std::string text, error;
        SummaryRow row;
        // A report that is absent and one that cannot be understood both give a missing row with
        // the bad-input status; the message tells them apart.
        if (!read_text(report, text))
            row = summary_row_without_report(tree.name, kStatusMissing, kExitBadInput, report + ": no report");
        else if (!summary_row_from_report(tree.name, text, row, error))
            row = summary_row_without_report(tree.name, kStatusMissing, kExitBadInput, report + ": " + error);
        status = std::max(status, row.exit_status);
        rows.push_back(row);
    }
    // The table is written even when some reports are missing, and a failed write takes part in
    // the largest status.
    return std::max(status, write_rows(outdir, rows, run));
}

} // namespace morph
