// Text and JSON forms of swccheck's findings.
#include "checking/swc_report.h"

#include <nlohmann/json.hpp>

namespace morph
{

const char* severity_word(SwcSeverity s)
{
    return s == SwcSeverity::Error ? "error" : "note";
}

namespace
{

// Only a count of exactly 1 takes the singular, so 0 gives "0 nodes" and 1 gives "1 node".
std::string counted(int count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

// An unreadable file has an error count of 0, so it needs its own test here; notes alone do not
// count.
bool report_has_error(const SwcFileReport& report)
{
    return !report.readable || report.result.errors > 0;
}

void append_text_report(const SwcFileReport& report, std::string& out)
{
    // An unreadable file gets this one line and no summary, as its counts would all be 0.
    if (!report.readable) {
        out += report.file + ": error: the file cannot be opened [unreadable]\n";
        return;
    }
    const SwcCheckResult& r = report.result;
    for (const SwcFinding& f : r.findings) {
        out += report.file;
        if (f.line > 0) out += ":" + std::to_string(f.line);
        out += ": ";
        out += severity_word(f.severity);
        out += ": " + f.message + " [" + f.code + "]\n";
    }
    out += report.file + ": " + counted(r.nodes, "node", "nodes") + ", " + counted(r.lines, "line", "lines") + "; ";
    if (r.errors == 0 && r.notes == 0)
        out += "no findings\n";
    else
        out += counted(r.errors, "error", "errors") + ", " + counted(r.notes, "note", "notes") + "\n";
}

std::string json_report(const std::vector<SwcFileReport>& reports)
{
    // The ordered variant keeps keys in the order they are inserted; the plain json type would
    // sort them by name.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    int with_errors = 0;
    for (const SwcFileReport& report : reports) {
        if (report_has_error(report)) ++with_errors;
        nlohmann::ordered_json f;
        f["file"] = report.file;
        f["readable"] = report.readable;
        // For an unreadable file the counts and the findings key are absent, not zero, so a
        // consumer has to look at "readable" first.
        if (report.readable) {
            const SwcCheckResult& r = report.result;
            f["nodes"] = r.nodes;
            f["lines"] = r.lines;
            f["errors"] = r.errors;
            f["notes"] = r.notes;
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            // Each braced list of string-keyed pairs becomes one JSON object, appended to the
            // array in the order of the findings.
            for (const SwcFinding& finding : r.findings)
                list.push_back({{"severity", severity_word(finding.severity)},
                                {"code", finding.code},
                                {"line", finding.line},
                                {"message", finding.message}});
            f["findings"] = std::move(list);
        }
        files.push_back(std::move(f));
    }
    nlohmann::ordered_json doc;
    doc["files"] = std::move(files);
    doc["files_with_errors"] = with_errors;
    // Names and words are bytes, not always UTF-8: replace what is not.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace morph
