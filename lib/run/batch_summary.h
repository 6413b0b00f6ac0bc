// summary.csv of a batch: one row per tree, read from the tree's report, so
// that the batch and a summary written later from the reports agree.
#ifndef RUN_BATCH_SUMMARY_H
#define RUN_BATCH_SUMMARY_H

#include "support/atomic_file.h"

#include <string>
#include <vector>

namespace morph
{

// The states of a row's tree; "ok" and "failed" come from its report.
constexpr char kStatusOk[] = "ok";
constexpr char kStatusFailed[] = "failed";
constexpr char kStatusSkipped[] = "skipped"; // done before; the report's figures kept
constexpr char kStatusPending[] = "pending"; // not finished yet
constexpr char kStatusMissing[] = "missing"; // no report to read

// One row; the figures as written ("" where the report has none).
struct SummaryRow {
    std::string name;
    std::string status;
    int exit_status = -1; // -1: none
    std::string nodes, matches, inliers, residual_rms, verdict, seconds, seed, message;
    // Appended after message: the whole-tree score, the verdict's main
    // reason, and the final correspondence's median and RMS over the fixed
    // tree's size, then the seed pairs' RMS, then the trees' similarity.
    std::string score, reason, residual_median, residual_rms_share, seed_residual_rms, similarity;
    // The version of the program that wrote the report ("" none); no column.
    std::string version;
};

// The row of a tree from its report.
// Inputs:  name; report_text  the report's JSON
// Outputs: row    status ok (exit status 0) or failed
//          error  why the text is no report
// Returns: false when the text is not a report, or says the run succeeded
//          without the figures a finished registration writes
bool summary_row_from_report(const std::string& name, const std::string& report_text, SummaryRow& row,
                             std::string& error);

// Appends to the message of a row from another version's report which
// version wrote it ("done by treepair 0.9.0"), so that a summary over
// reports of several versions says so; a row of this version is left alone.
void note_other_version(SummaryRow& row);

// The row of a tree without a report: status and message as given.
SummaryRow summary_row_without_report(const std::string& name, const std::string& status, int exit_status,
                                      const std::string& message);

// A field quoted as CSV requires: in double quotes, with each quote doubled,
// when it holds a comma, a quote, a line end or surrounding blanks.
std::string csv_field(const std::string& text);

// The summary's text: the header line and one line per row, "\n" line ends.
std::string summary_csv(const std::vector<SummaryRow>& rows);

// Writes summary_csv whole or not at all.
// Inputs:  name  the file's name as bytes; rows
// Returns: what write_file_atomically returned
WriteStatus write_summary(const char* name, const std::vector<SummaryRow>& rows);

} // namespace morph

#endif
