// The report's residuals: those of the final correspondence, labelled, and
// null where there is none; the seed pairs' figures in their own field.
#include "run/registration_report.h"
#include "support/version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{

using nlohmann::json;

morph::RunReport registered(int pairs)
{
    morph::RunReport report;
    report.stages_ran = report.registered = true;
    report.quality.size = 10;
    report.quality.seed_pairs = {3, 0.5, 0.5, 0.7};
    report.quality.residuals = {pairs, pairs > 0 ? 2.0 : 0.0, 1.5, 4.0};
    report.quality.final_pairs.assign(static_cast<size_t>(pairs), {0, 0});
    report.quality.verdict = morph::Verdict::failed;
    report.quality.main_reason = "no final pairs";
    report.quality.reasons = {"no final pairs: failed"};
    return report;
}

TEST(RegistrationReport, ResidualsOfTheFinalCorrespondence)
{
    const json with = json::parse(morph::report_json(registered(40)));
    EXPECT_EQ(with["residuals"]["count"], 40);
    EXPECT_EQ(with["residuals"]["units"], "file");
    EXPECT_EQ(with["residuals"]["source"], "nearest cable points");
    EXPECT_DOUBLE_EQ(with["residuals"]["share_of_size"]["rms"].get<double>(), 0.2);
    EXPECT_EQ(with["seed_residuals"]["count"], 3);
    EXPECT_EQ(with["counts"]["final_pairs"], 40);

    const json without = json::parse(morph::report_json(registered(0)));
    EXPECT_TRUE(without["residuals"].is_null());
    EXPECT_EQ(without["seed_residuals"]["count"], 3);
    EXPECT_EQ(without["score"]["reason"], "no final pairs");
    EXPECT_EQ(without["score"]["reasons"], json::array({"no final pairs: failed"}));
}

// The version and the outputs' digests, so that a later batch can tell
// whose the report is and whether its files are still what was written.
TEST(RegistrationReport, VersionAndTheDigestsOfTheOutputsWritten)
{
    morph::RunReport report = registered(3);
    report.output_file = "o.swc";
    report.output_sha256 = std::string(64, 'a');
    report.picture_file = "p.png";
    const json j = json::parse(morph::report_json(report));
    EXPECT_EQ(j["version"], morph::program_version());
    EXPECT_EQ(j["outputs"]["moved"], "o.swc");
    EXPECT_EQ(j["outputs"]["picture"], "p.png");
    EXPECT_EQ(
        j["outputs"]["sha256"],
        json({{"moved", std::string(64, 'a')}, {"transform", nullptr}, {"matches", nullptr}, {"picture", nullptr}}));
}

} // namespace
