/*
 * Formats the lines a batch prints and keeps a progress bar below them on a terminal. For a
 * finished tree, BatchProgress erases the bar, prints the tree's line and draws the bar again, so
 * the lines scroll past above it. The text functions hold no state; the counters and the flag for
 * a visible bar live in the class, and end must be called before other text is printed.
 */
#include "run/batch_progress.h"

#include "support/file_system.h"
#include "support/terminal.h"
#include "verdict/registration_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace morph
{

namespace
{

constexpr int kBarWidth = 30;
constexpr int kFallbackColumns = 80;

std::string first_line(const std::string& text)
{
    // Keeps a tree to one short line by cutting a longer message at its first "; ".
    const size_t end = text.find("; ");
    return end == std::string::npos ? text : text.substr(0, end);
}

std::string duration_text(double seconds)
{
    char text[64];
    // Rounding comes before the unit is chosen, so 59.6 seconds reads "1m00s" and not "60s". 3725
    // seconds reads "1h02m".
    const long s = std::lround(seconds);
    if (s >= 3600)
        snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    else
        snprintf(text, sizeof text, "%lds", s);
    return text;
}

} // namespace

std::string progress_line(size_t done, size_t total, const BatchTree& tree, const SummaryRow& row, double seconds)
{
    char head[64];
    snprintf(head, sizeof head, "[%zu/%zu] ", done, total);
    std::string line = head + base_name(tree.path) + " " + row.status;
    if (row.status == kStatusSkipped) return line + " (done before)\n";
    if (row.status == kStatusOk) {
        char score[64];
        snprintf(score, sizeof score, " score=%.3g", std::strtod(row.score.c_str(), nullptr));
        line += " verdict=" + row.verdict + score;
        if (row.verdict != "good" && !row.reason.empty()) line += " (" + row.reason + ")";
    } else {
        line += " (exit " + std::to_string(row.exit_status) + ")";
        if (!row.message.empty()) line += ": " + first_line(row.message);
    }
    char time[64];
    snprintf(time, sizeof time, " (%.1f s)\n", seconds);
    return line + time;
}

std::string bar_text(size_t done, size_t total, double seconds_left, bool known)
{
    // Integer division rounds down: 7 of 20 fills 7 * 30 / 20 = 10 cells. done must not exceed
    // total, or the unsigned width of the blank part would wrap.
    const size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
    std::string bar = "[" + std::string(filled, '=') + std::string(kBarWidth - filled, ' ') + "] ";
    bar += std::to_string(done) + "/" + std::to_string(total);
    if (known) bar += ", about " + duration_text(seconds_left) + " left";
    return bar;
}

std::string closing_line(const std::vector<SummaryRow>& rows, const std::string& summary_name)
{
    // A skipped tree's row holds its earlier report's verdict, so it counts
    // among the verdicts too.
    // A verdict the row does not name counts as failed.
    size_t counts[std::size(kVerdicts)] = {};
    size_t n_errors = 0, n_skipped = 0;
    for (const SummaryRow& row : rows) {
        if (row.status == kStatusSkipped) n_skipped++;
        // Pending and missing rows count as errors too. A skipped tree is counted both under its
        // verdict and as skipped, so the printed numbers can add up to more than the number of
        // trees.
        if (row.status != kStatusOk && row.status != kStatusSkipped) {
            n_errors++;
            continue;
        }
        Verdict verdict = Verdict::failed;
        if (!parse_verdict(row.verdict.c_str(), verdict)) verdict = Verdict::failed;
        counts[static_cast<size_t>(verdict)]++;
    }
    std::string text = std::to_string(rows.size()) + " trees: ";
    for (Verdict v : kVerdicts) text += std::to_string(counts[static_cast<size_t>(v)]) + " " + verdict_name(v) + ", ";
    text += std::to_string(n_errors) + " errors, " + std::to_string(n_skipped) + " skipped (summary: ";
    return text + summary_name + ")\n";
}

BatchProgress::BatchProgress(size_t total, size_t to_run, RunContext& run)
    : total_(total), to_run_(to_run), bar_(run.sink == &stdio_sink() && is_terminal(stderr)), run_(run)
{
}

void BatchProgress::finished(const BatchTree& tree, const SummaryRow& row, double seconds, bool ran)
{
    done_++;
    if (ran) ran_++;
    clear_bar();
    tell(run_, Stream::messages, Severity::note, MessageCode::tree_finished, "%s",
         progress_line(done_, total_, tree, row, seconds).c_str());
    draw_bar();
}

void BatchProgress::end()
{
    clear_bar();
}

void BatchProgress::clear_bar()
{
    // Returns to the first column and erases to the end of the line. Skipped when no bar is
    // showing, so that sinks other than a terminal get no control characters.
    if (bar_ && drawn_) tell(run_, Stream::terminal, Severity::status, MessageCode::progress_bar, "\r\033[K");
    drawn_ = false;
}

void BatchProgress::draw_bar()
{
    // After the last tree there is nothing left to wait for, so no bar is drawn.
    if (!bar_ || done_ == total_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const bool known = ran_ > 0;
    // Elapsed time covers trees running side by side, so the rate already reflects the number of
    // jobs. With 4 of 10 trees run in 60 seconds, 15 * 6 gives 90 seconds left. The minimum keeps
    // the unsigned difference from wrapping.
    const double left = known ? elapsed / double(ran_) * double(to_run_ - std::min(ran_, to_run_)) : 0;
    std::string text = bar_text(done_, total_, left, known);
    const size_t columns = static_cast<size_t>(terminal_columns(stderr, kFallbackColumns));
    // One column stays free so that the bar does not wrap: a carriage return could then clear its
    // last row only.
    if (text.size() >= columns) text.resize(columns - 1);
    tell(run_, Stream::terminal, Severity::status, MessageCode::progress_bar, "%s", text.c_str());
    drawn_ = true;
}

} // namespace morph
