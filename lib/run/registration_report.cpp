/*
 * Turns a RunReport into JSON text and writes it to a file. Small helpers each build one block
 * from one struct, and report_json joins them into a single object, using null where a value does
 * not exist for this run. Whether the registration started (stages_ran) and whether it succeeded
 * (registered) decide which blocks hold figures. The JSON type sorts its keys, so the order of
 * assignments does not show in the text, but adding or renaming a key changes it.
 */
#include "run/registration_report.h"

#include "support/version.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace morph
{

namespace
{

using nlohmann::json;

constexpr int kIndent = 2;

json matrix_json(const double m[4][4])
{
    json rows = json::array();
    // A brace list of four numbers becomes one array element, so the result is an array of four
    // rows, read as [row][column] like m.
    for (int r = 0; r < 4; r++) rows.push_back({m[r][0], m[r][1], m[r][2], m[r][3]});
    return rows;
}

json triple(const double v[3])
{
    return json::array({v[0], v[1], v[2]});
}

json summary_json(const DistanceSummary& s)
{
    // The block is an object, so residuals_json can add further keys to it.
    return {{"count", s.count}, {"rms", s.rms}, {"median", s.median}, {"max", s.max}};
}

json optional_name(const std::string& name)
{
    // An empty string means that there is nothing to name, and null lets a reader tell that from a
    // real value.
    return name.empty() ? json(nullptr) : json(name);
}

json counts_json(const StageCounts& c, int final_pairs)
{
    // A negative count marks a stage without a result: -1 becomes null, while 0 stays 0 because a
    // stage that found nothing is a result. manifold_passes does not go through this test and is
    // written as it stands.
    const auto count = [](int n) { return n < 0 ? json(nullptr) : json(n); };
    return {{"initial_matches", count(c.initial_matches)},
            {"after_multimatch_removal", count(c.after_multimatch_removal)},
            {"ransac_inliers", count(c.ransac_inliers)},
            {"manifold_passes", c.manifold_passes},
            {"final_pairs", count(final_pairs)}};
}

// The residuals of the final correspondence, null when it has no pair.
json residuals_json(const RegistrationQuality& q)
{
    // The early return also keeps the figures of an empty summary from being read as a perfect
    // fit.
    if (q.residuals.count == 0) return nullptr;
    json r = summary_json(q.residuals);
    r["units"] = "file";
    r["source"] = q.pairs_from_refinement ? "refinement pairs" : "nearest cable points";
    // Residuals as a fraction of q.size, so that trees of different extent can be compared: an rms
    // of 2.5 with a size of 50 gives 0.05. A size of zero or less gives null instead of a division
    // by zero; the size itself is written either way.
    const auto share = [&](double v) { return q.size > 0 ? json(v / q.size) : json(nullptr); };
    r["share_of_size"] = {{"rms", share(q.residuals.rms)},
                          {"median", share(q.residuals.median)},
                          {"max", share(q.residuals.max)},
                          {"size", q.size}};
    return r;
}

// A figure that has no finite value is null, never a stand-in number.
json finite_or_null(double v)
{
    // JSON has no form for infinity or NaN.
    return std::isfinite(v) ? json(v) : json(nullptr);
}

json similarity_json(const CableSimilarity& s)
{
    // Null says that the similarity was not measured, which a value of 0 could not.
    if (!s.measured) return nullptr;
    return {{"value", s.value},
            {"fixed_to_moved", s.fixed_to_moved},
            {"moved_to_fixed", s.moved_to_fixed},
            {"spacing", s.spacing},
            {"width", s.width},
            {"samples", {{"fixed", s.fixed_samples}, {"moved", s.moved_samples}}}};
}

json refit_json(const RefitFigures& r)
{
    // ran has to be read first: it tells whether the other three figures come from a refit at all.
    return {{"ran", r.ran}, {"rounds", r.rounds}, {"shift", r.shift}, {"residual", r.residual}};
}

// The figures behind the verdict's checks, in file units.
json cable_json(const AlignmentEvidence& e)
{
    // The raw distance lists are condensed here to count, rms, median and max, so the report does
    // not grow with the number of samples. Three entries can be null: imaging_axis without an
    // imaging reading, trees_size_ratio when it is not positive, and mirror when it was not
    // measured. The mirror block pairs the image's refit with the tree's own, since one is only
    // meaningful beside the other.
    return {{"samples", {{"fixed", e.fixed_samples}, {"moved", e.moved_samples}}},
            {"scale", {{"fixed", e.fixed_scale}, {"moved", e.moved_scale}, {"pair", e.scale}}},
            {"roughness", {{"fixed", e.fixed_roughness}, {"moved", e.moved_roughness}}},
            {"moved_to_fixed", summary_json(summarize_distances(e.moved_distances))},
            {"fixed_to_moved", summary_json(summarize_distances(e.fixed_distances))},
            {"tolerance", e.tolerance},
            {"region", e.region},
            {"moved_judged", e.moved_judged},
            {"moved_close", e.moved_close},
            {"fixed_judged", e.fixed_judged},
            {"fixed_close", e.fixed_close},
            {"closeness", e.closeness},
            {"chance", {{"closeness", e.chance_median}, {"ratio", finite_or_null(e.chance_ratio)}}},
            {"matrix",
             {{"singular_ratio", e.singular_ratio},
              {"max_shear", e.max_shear},
              {"size_ratio", e.size_ratio},
              {"imaging_axis",
               e.imaging ? json({{"scale", e.imaging_scale}, {"direction", triple(e.imaging_axis)}}) : json(nullptr)},
              {"scale", e.matrix_scale},
              {"trees_size_ratio", e.trees_size_ratio > 0 ? json(e.trees_size_ratio) : json(nullptr)}}},
            {"refit",
             {{"affine", refit_json(e.affine_refit)},
              {"model", refit_json(e.model_refit)},
              {"mirror", e.mirror_measured
                             ? json({{"image", refit_json(e.mirror_refit)}, {"own", refit_json(e.mirror_own)}})
                             : json(nullptr)}}}};
}

// A registered run's score: the distances, the verdict and its evidence.
json score_json(const RegistrationResult& result, const RegistrationQuality& q)
{
    // Most figures come from the quality, but the refinement rounds come from the registration
    // result and are null when no refinement ran. The cap is written beside them so that a reader
    // can see how near the run came to it.
    return {{"unit", q.unit},
            {"moved_to_fixed", summary_json(q.moved_to_fixed)},
            {"fixed_to_moved", summary_json(q.fixed_to_moved)},
            {"close_units", kCloseUnits},
            {"moved_close", q.moved_close},
            {"fixed_close", q.fixed_close},
            {"verdict", verdict_name(q.verdict)},
            {"reason", optional_name(q.main_reason)},
            {"reasons", q.reasons},
            {"hint", optional_name(q.hint)},
            {"similarity", similarity_json(q.similarity)},
            {"agreement", q.agreement},
            {"cable", cable_json(q.evidence)},
            {"convergence",
             {{"refine_rounds", result.refine.ran ? json(result.refine.rounds) : json(nullptr)},
              {"round_cap", kRefineRoundCap},
              {"at_round_cap", q.at_round_cap}}}};
}

// What a refined run's search tried, and what won.
json search_json(const SearchSummary& search)
{
    // Two values depend on others here: assignment_cost is null when nothing was assigned, and the
    // ambiguity block is null unless the search was ambiguous. Without these tests the fields
    // would show figures that no step had produced.
    return {{"ransac_hypotheses", search.hypotheses},
            {"global_starts", search.global_starts},
            {"mirrored_starts", search.mirrored},
            {"winner", search.winner},
            {"model", model_name(search.rung)},
            {"direct", search.direct},
            {"refused_shrink", search.refused_shrink},
            {"placement_cost", search.cost},
            {"assigned_pairs", search.assigned},
            {"assignment_cost", search.assigned ? nlohmann::json(search.assignment_cost) : nlohmann::json(nullptr)},
            {"score", search.score},
            {"good", search.good},
            {"local", search.local},
            {"apart_as_read", search.apart_input},
            {"apart", search.apart_result},
            {"kept_input", search.kept_input},
            {"ambiguous", search.ambiguous},
            {"ambiguity", search.ambiguous ? nlohmann::json{{"other", search.ambiguity.other},
                                                            {"turn_deg", search.ambiguity.turn_deg},
                                                            {"mirrored", search.ambiguity.mirrored},
                                                            {"score", search.ambiguity.score}}
                                           : nlohmann::json(nullptr)}};
}

} // namespace

std::string report_json(const RunReport& report)
{
    const RegistrationResult& result = report.result;
    json j;
    j["program"] = "treepair";
    j["version"] = program_version();
    // A null hash means that the input was not read for hashing, as when the run was refused
    // because of its names. first_set is known only once the stages have started.
    j["inputs"] = {
        {"fixed",
         {{"file", report.fixed_file}, {"nodes", report.fixed_nodes}, {"sha256", optional_name(report.fixed_sha256)}}},
        {"moving",
         {{"file", report.moving_file},
          {"nodes", report.moving_nodes},
          {"sha256", optional_name(report.moving_sha256)}}},
        {"first_set", report.stages_ran ? json(result.moving_first ? "moving" : "fixed") : json(nullptr)}};
    // This assignment replaces the whole options object, so it has to come before the lines that
    // add exact and local to it.
    j["options"] = {{"refine", report.options.refine},
                    {"model", model_name(report.options.model)},
                    {"mirror", report.options.mirror},
                    {"max_points", report.options.max_points}};
    // Only when given, so that every other report keeps its bytes.
    if (report.options.exact) j["options"]["exact"] = true;
    if (report.options.local) j["options"]["local"] = true;
    // Name and hash together tell what happened to an output. A null name means that it was not
    // asked for; a name with a null hash means that it was not written, or that it went to
    // something other than a regular file, which write_outputs does not read back.
    j["outputs"] = {{"moved", optional_name(report.output_file)},
                    {"transform", optional_name(report.transform_file)},
                    {"matches", optional_name(report.matches_file)},
                    {"picture", optional_name(report.picture_file)},
                    {"sha256",
                     {{"moved", optional_name(report.output_sha256)},
                      {"transform", optional_name(report.transform_sha256)},
                      {"matches", optional_name(report.matches_sha256)},
                      {"picture", optional_name(report.picture_sha256)}}}};
    // Before the stages start, result.seed holds no seed that a run has used, so null is written.
    j["seed"] = report.stages_ran ? json(result.seed) : json(nullptr);

    if (report.registered) {
        // The counts are copied because the report is const and the inlier count is taken from the
        // quality instead of the result. The number of final pairs comes from the quality as well.
        StageCounts counts = result.counts;
        counts.ransac_inliers = report.quality.ransac_inliers;
        j["counts"] = counts_json(counts, static_cast<int>(report.quality.final_pairs.size()));
        j["matrix"] = matrix_json(result.matrix);
        // The reading is derived here from the same matrix that is written above, so the two
        // cannot disagree.
        const MatrixReading m = read_matrix(result.matrix);
        j["matrix_reading"] = {{"translation", triple(m.translation)},
                               {"rotation_deg", m.rotation_deg},
                               {"rotation_axis", triple(m.rotation_axis)},
                               {"scales", triple(m.scales)},
                               {"shear", triple(m.shear)},
                               {"determinant", m.determinant},
                               {"mirror", m.mirror}};
        j["ransac_matrix"] = matrix_json(result.ransac_matrix);
        const RegistrationQuality& q = report.quality;
        j["residuals"] = residuals_json(q);
        j["seed_residuals"] = summary_json(q.seed_pairs);
        j["score"] = score_json(result, q);
    } else {
        // A run can get here after its stages finished: register_files clears registered when the
        // moved tree leaves the float range. The stage counts are then still reported, and the -1
        // turns final_pairs into null.
        j["counts"] = report.stages_ran ? counts_json(result.counts, -1) : json(nullptr);
        // The failed branch sets the same top-level keys as the other one, so a reader finds them
        // in every report and needs to test only for null.
        j["matrix"] = nullptr;
        j["matrix_reading"] = nullptr;
        j["ransac_matrix"] = nullptr;
        j["residuals"] = nullptr;
        j["seed_residuals"] = nullptr;
        // A failed run's score has only these three fields, so a reader must not expect the
        // distances or the evidence here. The reasons stay a list even with a single entry.
        j["score"] = {{"verdict", verdict_name(Verdict::failed)},
                      {"reason", "no registration"},
                      {"reasons", json::array({"no registration: failed"})}};
    }
    // Only a sampled run has the field, so that a report without a budget
    // keeps its bytes. With a budget the refinement always runs.
    if (result.sample.sampled)
        j["sample"] = {{"fixed", {{"points", result.sample.fixed_points}, {"of", result.sample.fixed_total}}},
                       {"moving", {{"points", result.sample.moving_points}, {"of", result.sample.moving_total}}}};
    // A sampled run counts as refined even when the refine option is off. Without a registration
    // the block is null, whatever the options were.
    if ((report.options.refine || result.sample.sampled) && report.registered)
        j["refine"] = {{"ran", result.refine.ran},
                       {"rounds", result.refine.rounds},
                       {"trimmed_mean_start", result.refine.mean_start},
                       {"trimmed_mean_final", result.refine.mean_final},
                       {"kept", result.refine.kept}};
    else
        j["refine"] = nullptr;
    // Only a refined run searches, so that other reports keep their bytes.
    if (result.search.ran && report.registered) j["search"] = search_json(result.search);
    j["seconds"] = {
        {"matching", result.seconds.matching}, {"refine", result.seconds.refine}, {"total", result.seconds.total}};
    // Judging is timed apart from the stages, and its time exists only when there was a
    // registration to judge. The line adds to the object assigned just above and so must follow
    // it.
    if (report.registered) j["seconds"]["verdict"] = report.quality.seconds;
    // finish sets the status, the messages and the failed stage just before the report is written,
    // so anything said later, such as the closing verdict line, is not in it.
    j["exit_status"] = report.exit_status;
    j["message"] = report.message;
    j["failed_stage"] = optional_name(stage_name(report.failed_stage));
    // Names that are not UTF-8 must not stop the report.
    return j.dump(kIndent, ' ', false, json::error_handler_t::replace) + "\n";
}

WriteStatus write_report(const char* name, const RunReport& report)
{
    // The text is complete in memory before the file is touched.
    const std::string text = report_json(report);
    // A short write, say 4096 of 5000 bytes, makes the callback return false, which reports the
    // failure to the atomic writer.
    return write_file_atomically(name,
                                 [&](FILE* fp) { return fwrite(text.data(), 1, text.size(), fp) == text.size(); });
}

} // namespace morph
