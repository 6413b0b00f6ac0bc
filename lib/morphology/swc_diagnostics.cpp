// The warning line for a program whose input did not read as written.
#include "morphology/swc_diagnostics.h"

#include "support/run_context.h"

namespace morph
{

int swc_misread_lines(const SwcReadDiagnostics& diag, int& first_line)
{
    first_line = 0;
    int count = 0;
    int last = 0;
    // Issues are in file order; the pieces of one long line share its number.
    for (const SwcLineIssue& issue : diag.issues) {
        // A line whose only fault is an extra column did read as a node and is passed over.
        if (!(issue.faults & kSwcMisreadFaults)) continue;
        // Comparing with the last counted line is enough, because equal line numbers stand next to
        // each other.
        if (count > 0 && issue.line == last) continue;
        if (count == 0) first_line = issue.line;
        last = issue.line;
        ++count;
    }
    return count;
}

int swc_misread_nodes(const SwcReadDiagnostics& diag)
{
    int nodes = 0;
    for (const SwcLineIssue& issue : diag.issues)
        if (issue.faults & kSwcMisreadFaults) ++nodes;
    return nodes;
}

std::string swc_misread_warning(const SwcReadDiagnostics& diag, const std::string& shown_name)
{
    int first = 0;
    const int count = swc_misread_lines(diag, first);
    if (count == 0) return std::string();
    const bool one = count == 1;
    const int nodes = swc_misread_nodes(diag);
    std::string pieces;
    // Each counted line has at least one issue, so nodes is never below count; when they are equal
    // the pieces need no mention.
    if (nodes > count)
        pieces = (one ? ": it was read in pieces as " : ": they were read as ") + std::to_string(nodes) + " nodes";
    return "WARNING: " + std::to_string(count) + (one ? " line of " : " lines of ") + shown_name +
           (one ? " did not read as a node" : " did not read as nodes") + pieces +
           (one ? " (line " : " (first: line ") + std::to_string(first) + "); swccheck " + shown_name +
           (one ? " shows it.\n" : " lists them.\n");
}

void print_swc_misread_warning(const SwcReadDiagnostics& diag, const QString& shown_name, morph::RunContext& run)
{
    const std::string text = swc_misread_warning(diag, shown_name.toLocal8Bit().toStdString());
    // The text goes in as an argument, not as the format, since a file name may hold a percent
    // sign.
    if (!text.empty()) morph::warn(run, "%s", text.c_str());
}

void print_swc_misread_warning(const SwcReadDiagnostics& diag, const QString& shown_name)
{
    morph::RunContext run;
    print_swc_misread_warning(diag, shown_name, run);
}

} // namespace morph
