/*
 * Decides whether an earlier run's result for a tree can stand, by comparing its report with what
 * the batch would use now. make_resume_key gathers the expected side, and done_before holds one
 * task's report, inputs and outputs against it. A mismatch or an unreadable file counts as not
 * done, so doubt costs a rerun and not a stale result.
 */
#include "run/batch_resume.h"

#include "run/registration_report.h"
#include "run/report_field.h"
#include "support/file_digest.h"
#include "support/file_system.h"

#include <fstream>
#include <sstream>

namespace morph
{

using nlohmann::json;

bool read_text(const std::string& name, std::string& text)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    // An empty file reads as empty text and true; done_before then turns it away because it does
    // not parse.
    return !in.bad();
}

bool make_resume_key(const std::string& template_file, const RegistrationOptions& options, bool seed_given,
                     unsigned int seed, ResumeKey& key)
{
    if (!file_sha256(template_file, key.template_sha256)) return false;
    RunReport report;
    report.options = options;
    // The options go through the report's own writer and the parser, so both sides of the
    // comparison in done_before have had the same formatting and rounding.
    key.options = json::parse(report_json(report))["options"];
    key.seed_given = seed_given;
    key.seed = seed;
    return true;
}

bool done_before(const TreeTask& task, const ResumeKey& key, std::string& report_text)
{
    if (!read_text(task.report, report_text)) return false;
    const json j = json::parse(report_text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto value = [&j](std::initializer_list<const char*> keys) { return report_field(j, keys); };
    if (value({"exit_status"}) != json(0) || value({"options"}) != key.options) return false;
    if (value({"inputs", "fixed", "sha256"}) != json(key.template_sha256)) return false;
    std::string tree_sha256;
    if (!file_sha256(task.tree_file, tree_sha256) || value({"inputs", "moving", "sha256"}) != json(tree_sha256))
        return false;
    // Without a given seed, a report with a different seed still counts as done.
    if (key.seed_given && value({"seed"}) != json(key.seed)) return false;
    // Each output must still hold what the run wrote (a report without the
    // digests cannot say so).
    const auto unchanged = [&value](const std::string& file, const char* output) {
        const json recorded = value({"outputs", "sha256", output});
        std::string sha256;
        return recorded.is_string() && is_regular_file(file) && file_sha256(file, sha256) && recorded == json(sha256);
    };
    return unchanged(task.output, "moved") && unchanged(task.transform, "transform") &&
           (task.picture.empty() || unchanged(task.picture, "picture"));
}

} // namespace morph
