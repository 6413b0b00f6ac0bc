// The two forms of swccheck's report: lines of text, and a JSON document.
#ifndef CHECKING_SWC_REPORT_H
#define CHECKING_SWC_REPORT_H

#include "checking/swc_check.h"

#include <string>
#include <vector>

namespace morph
{

struct SwcFileReport {
    std::string file;      // as the user gave it
    bool readable = false; // false: the file could not be opened
    SwcCheckResult result;
};

// "error" or "note", as the reports spell a severity.
const char* severity_word(SwcSeverity s);

// One line per finding ("cell.swc:7: error: ... [code]") and a summary line.
// Inputs:  report
// Outputs: out  appended to
void append_text_report(const SwcFileReport& report, std::string& out);

// {"files": [{"file", "readable", "nodes", "lines", "errors", "notes",
// "findings": [{"severity", "code", "line", "message"}]}], "files_with_errors"}
// Inputs:  reports
// Returns: the document, indented, with a final line end
std::string json_report(const std::vector<SwcFileReport>& reports);

// True when the file could not be opened or has an error.
bool report_has_error(const SwcFileReport& report);

} // namespace morph

#endif
