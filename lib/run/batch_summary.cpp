/*
 * Turns registration reports into rows of text, and rows into one CSV file.
 * summary_row_from_report checks a report and copies its figures, while summary_row_without_report
 * stands in where there is none; note_other_version may then extend a row's message. summary_csv
 * quotes and joins the cells and write_summary puts the text on disk. Figures are kept as text
 * from the start, so an absent one ends as an empty cell and not as a zero.
 */
#include "run/batch_summary.h"

#include "run/report_field.h"
#include "support/version.h"

#include <charconv>
#include <cstdio>

namespace morph
{

namespace
{

using nlohmann::json;

// The first columns keep their order; later ones are appended.
const char kHeader[] = "name,status,exit_status,nodes,matches,inliers,residual_rms,verdict,seconds,seed,message,"
                       "score,reason,residual_median,residual_rms_share,seed_residual_rms,similarity\n";

// The shortest text that reads back as the same number.
std::string number_text(const json& value)
{
    // Integers are printed on their own path, so a large seed or count keeps its digits and never
    // takes an exponent.
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    // A missing field lands here too, which is how a figure absent from the report becomes an
    // empty cell.
    if (!value.is_number()) return "";
    char buffer[64];
    // Without a precision argument to_chars gives the shortest round-trip form, 0.1 as "0.1",
    // whatever the locale. It writes no terminating null, hence the string built from the two
    // pointers; 64 bytes are ample for a double.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>()).ptr;
    return std::string(buffer, end);
}

// The report's messages as one line: each line's text, joined by "; ".
std::string one_line(const std::string& text)
{
    // For "a \r\n\nb" the first line is trimmed to "a", the blank one is dropped and the result is
    // "a; b". Only trailing blanks are cut; an indent stays.
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end runs to the end of the text; start then passes
        // text.size() and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t last = line.find_last_not_of(" \t\r");
        line = last == std::string::npos ? "" : line.substr(0, last + 1);
        if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    return out;
}

} // namespace

bool summary_row_from_report(const std::string& name, const std::string& report_text, SummaryRow& row,
                             std::string& error)
{
    // With exceptions off, malformed JSON comes back as a discarded value, which the next test
    // turns into an error text.
    const json j = json::parse(report_text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !report_field(j, {"exit_status"}).is_number_integer()) {
        error = "not a report";
        return false;
    }
    const int exit_status = report_field(j, {"exit_status"}).get<int>();
    // A finished registration's report holds its figures; one without them
    // (cut short, or written by hand) tells nothing of the tree.
    if (exit_status == 0 && !(report_field(j, {"options"}).is_object() && report_field(j, {"seed"}).is_number() &&
                              report_field(j, {"matrix"}).is_array() && report_field(j, {"counts"}).is_object())) {
        error = "unreadable report (no figures of a finished registration)";
        return false;
    }
    // The row is cleared only once the report is accepted, so a refusal leaves the caller's row as
    // it was. A failed run gets this far without figures, and their cells stay empty.
    row = SummaryRow();
    row.name = name;
    row.exit_status = exit_status;
    row.status = row.exit_status == 0 ? kStatusOk : kStatusFailed;
    row.nodes = number_text(report_field(j, {"inputs", "moving", "nodes"}));
    row.matches = number_text(report_field(j, {"counts", "final_pairs"}));
    row.inliers = number_text(report_field(j, {"counts", "ransac_inliers"}));
    row.residual_rms = number_text(report_field(j, {"residuals", "rms"}));
    const json verdict = report_field(j, {"score", "verdict"});
    row.verdict = verdict.is_string() ? verdict.get<std::string>() : "";
    row.seconds = number_text(report_field(j, {"seconds", "total"}));
    row.seed = number_text(report_field(j, {"seed"}));
    const json message = report_field(j, {"message"});
    row.message = message.is_string() ? one_line(message.get<std::string>()) : "";
    row.score = number_text(report_field(j, {"score", "agreement"}));
    const json reason = report_field(j, {"score", "reason"});
    row.reason = reason.is_string() ? reason.get<std::string>() : "";
    row.residual_median = number_text(report_field(j, {"residuals", "median"}));
    row.residual_rms_share = number_text(report_field(j, {"residuals", "share_of_size", "rms"}));
    row.seed_residual_rms = number_text(report_field(j, {"seed_residuals", "rms"}));
    row.similarity = number_text(report_field(j, {"score", "similarity", "value"}));
    const json version = report_field(j, {"version"});
    row.version = version.is_string() ? version.get<std::string>() : "";
    return true;
}

void note_other_version(SummaryRow& row)
{
    // Only equality is tested, so a report from a newer program is noted as well as one from an
    // older.
    if (row.version == program_version()) return;
    const std::string note =
        row.version.empty() ? "done by a treepair that recorded no version" : "done by treepair " + row.version;
    // Call this once per row: the version field stays as it is, so a second call would append the
    // note again.
    row.message += (row.message.empty() ? "" : "; ") + note;
}

SummaryRow summary_row_without_report(const std::string& name, const std::string& status, int exit_status,
                                      const std::string& message)
{
    SummaryRow row;
    row.name = name;
    row.status = status;
    row.exit_status = exit_status;
    row.message = message;
    return row;
}

std::string csv_field(const std::string& text)
{
    // A field such as say "no" becomes "say ""no""". Blanks at either end are quoted too, since
    // some readers trim bare ones.
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string summary_csv(const std::vector<SummaryRow>& rows)
{
    std::string out = kHeader;
    for (const SummaryRow& r : rows) {
        // Any negative exit status means there is none and gives an empty cell.
        const std::string exit_status = r.exit_status < 0 ? "" : std::to_string(r.exit_status);
        // This list, the message and the list below must follow the order of kHeader: 10 + 1 + 6
        // cells for its 17 columns. A new column goes at the end of both the header and the last
        // list.
        for (const std::string* field : {&r.name, &r.status, &exit_status, &r.nodes, &r.matches, &r.inliers,
                                         &r.residual_rms, &r.verdict, &r.seconds, &r.seed})
            out += csv_field(*field) + ",";
        // The message has no comma of its own because each appended cell brings one in front,
        // which keeps the row free of a trailing comma.
        out += csv_field(r.message);
        for (const std::string* field :
             {&r.score, &r.reason, &r.residual_median, &r.residual_rms_share, &r.seed_residual_rms, &r.similarity})
            out += "," + csv_field(*field);
        out += "\n";
    }
    return out;
}

WriteStatus write_summary(const char* name, const std::vector<SummaryRow>& rows)
{
    // The whole text is built before the file is touched; a short fwrite makes the callback return
    // false and so reports the failure.
    const std::string text = summary_csv(rows);
    return write_file_atomically(name,
                                 [&](FILE* fp) { return fwrite(text.data(), 1, text.size(), fp) == text.size(); });
}

} // namespace morph
