// summary.csv: rows read from reports, CSV quoting, the table's text.
#include "run/batch_summary.h"
#include "run/registration_report.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using morph::SummaryRow;

// A comma, a quote, a line feed, a carriage return or a leading space makes the field quoted, and
// inner quotes are doubled. An inner space or an empty text does not.
TEST(BatchSummary, CsvQuoting)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" padded", "\" padded\""},
        {"inner space", "inner space"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(morph::csv_field(text), quoted) << text;
}

// The values are chosen to show mix-ups and lost digits: the two node counts differ, as do the 40
// pairs and 42 inliers. The seed is the largest 32-bit unsigned number, and 0.1 + 0.2 is not
// exactly 0.3 in double. The tests below spell these numbers out, so a change here must be made
// there too.
morph::RunReport succeeded_report()
{
    morph::RunReport report;
    report.fixed_file = "cells/template.swc";
    report.moving_file = "cells/a.swc";
    report.fixed_nodes = 1371;
    report.moving_nodes = 1347;
    report.stages_ran = true;
    report.registered = true;
    report.result.seed = 4294967295u;
    report.result.seconds.total = 0.1 + 0.2;
    report.quality.final_pairs.assign(40, {0, 0});
    report.quality.ransac_inliers = 42;
    report.quality.residuals = {40, 0.83, 0.5, 1.2};
    // The table's residual_rms_share comes from this: 0.83 / 2 = 0.415.
    report.quality.size = 2;
    report.quality.seed_pairs = {30, 0.25, 0.2, 0.5};
    report.quality.agreement = 0.93;
    report.quality.similarity.measured = true;
    report.quality.similarity.value = 0.75;
    report.quality.verdict = morph::Verdict::good;
    return report;
}

// The row is read back from the JSON text, so this covers the writer and the reader together.
TEST(BatchSummary, RowOfASucceededReport)
{
    SummaryRow row;
    std::string error;
    ASSERT_TRUE(morph::summary_row_from_report("a", morph::report_json(succeeded_report()), row, error));
    EXPECT_EQ(row.name, "a");
    EXPECT_EQ(row.status, "ok");
    EXPECT_EQ(row.exit_status, 0);
    // The count of the moving tree, not the 1371 nodes of the fixed one.
    EXPECT_EQ(row.nodes, "1347");
    EXPECT_EQ(row.matches, "40");
    EXPECT_EQ(row.inliers, "42");
    // The shortest text that reads back as the number.
    EXPECT_EQ(row.residual_rms, "0.83");
    EXPECT_EQ(row.seconds, "0.30000000000000004");
    EXPECT_EQ(row.verdict, "good");
    EXPECT_EQ(row.seed, "4294967295");
    EXPECT_EQ(row.message, "");
}

// Nothing marks the stages as run, so the measured columns stay empty instead of showing zeros.
// Line breaks inside the message become "; " and the blank and line break at its end are dropped.
TEST(BatchSummary, RowOfAFailedReportKeepsItsReasonOnOneLine)
{
    morph::RunReport report;
    report.moving_file = "cells/broken.swc";
    report.exit_status = 2;
    report.message = "ERROR: cells/broken.swc: no node could be read; nothing is written.\nERROR: second \n";
    SummaryRow row;
    std::string error;
    ASSERT_TRUE(morph::summary_row_from_report("broken", morph::report_json(report), row, error));
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.exit_status, 2);
    EXPECT_EQ(row.matches, "");
    EXPECT_EQ(row.residual_rms, "");
    EXPECT_EQ(row.seed, "");
    EXPECT_EQ(row.verdict, "failed");
    EXPECT_EQ(row.message, "ERROR: cells/broken.swc: no node could be read; nothing is written.; ERROR: second");
}

// The texts fail at different depths: no JSON at all, an array, an object without exit_status, and
// one whose exit_status is a string.
TEST(BatchSummary, TextThatIsNoReportIsRefused)
{
    for (const char* text : {"", "not json", "[1, 2]", "{\"program\": \"treepair\"}", "{\"exit_status\": \"0\"}"}) {
        SummaryRow row;
        std::string error;
        EXPECT_FALSE(morph::summary_row_from_report("a", text, row, error)) << text;
    }
}

TEST(BatchSummary, TableText)
{
    SummaryRow ok;
    std::string error;
    ASSERT_TRUE(morph::summary_row_from_report("a,b", morph::report_json(succeeded_report()), ok, error));
    // The exit status of -1 shows as an empty field, so a pending tree cannot be read as one that
    // ended with 0.
    const SummaryRow pending = morph::summary_row_without_report("c", morph::kStatusPending, -1, "");
    // The whole text is compared, so adding, renaming or moving a column must be matched here. The
    // name a,b shows that names are quoted too.
    EXPECT_EQ(morph::summary_csv({ok, pending}),
              "name,status,exit_status,nodes,matches,inliers,residual_rms,verdict,seconds,seed,message,"
              "score,reason,residual_median,residual_rms_share,seed_residual_rms,similarity\n"
              "\"a,b\",ok,0,1347,40,42,0.83,good,0.30000000000000004,4294967295,,0.93,,0.5,0.415,0.25,0.75\n"
              "c,pending,,,,,,,,,,,,,,,\n");
}

TEST(BatchSummary, WrittenWhole)
{
    testkit::TempDir dir;
    const std::string name = dir.file("summary.csv");
    const SummaryRow row = morph::summary_row_without_report("x", morph::kStatusMissing, 2, "no report");
    ASSERT_EQ(morph::write_summary(name.c_str(), {row}), morph::WriteStatus::written);
    EXPECT_EQ(testkit::read_file(name), morph::summary_csv({row}));
    // The folder does not exist, so this expects the writer to report the failed open instead of
    // creating the path.
    EXPECT_EQ(morph::write_summary(dir.file("no/such/folder/summary.csv").c_str(), {row}),
              morph::WriteStatus::open_failed);
}

} // namespace
