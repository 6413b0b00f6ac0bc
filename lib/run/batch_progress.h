// What a batch says while it runs: a line per finished tree through the
// run's sink, a progress bar with the time left below the lines (through the
// sink's terminal stream) when standard error is a terminal and the run
// prints to the standard streams, and a closing line with the counts.
#ifndef RUN_BATCH_PROGRESS_H
#define RUN_BATCH_PROGRESS_H

#include "run/batch_list.h"
#include "run/batch_summary.h"
#include "support/run_context.h"

#include <chrono>
#include <string>
#include <vector>

namespace morph
{

// The line of a finished tree: "[12/500] cellA.swc ok verdict=good score=0.93 (1.9 s)",
// a verdict other than good with its main reason.
std::string progress_line(size_t done, size_t total, const BatchTree& tree, const SummaryRow& row, double seconds);

// "[=========               ] 12/40, about 3m20s left"
// Inputs:  known  false: no time left is shown
std::string bar_text(size_t done, size_t total, double seconds_left, bool known);

// The batch's last line: "N trees: a good, b doubtful, c failed, d errors,
// e skipped (summary: S)"; the skipped trees count among the verdicts too.
std::string closing_line(const std::vector<SummaryRow>& rows, const std::string& summary_name);

class BatchProgress
{
  public:
    // Inputs: total  trees in the batch; to_run  those not skipped; run  its sink takes the lines
    BatchProgress(size_t total, size_t to_run, RunContext& run);
    // One tree finished (ran: it was registered, not skipped).
    void finished(const BatchTree& tree, const SummaryRow& row, double seconds, bool ran);
    // Clears the bar.
    void end();

  private:
    void clear_bar();
    void draw_bar();
    size_t total_, to_run_, done_ = 0, ran_ = 0;
    bool bar_, drawn_ = false;
    RunContext& run_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace morph

#endif
