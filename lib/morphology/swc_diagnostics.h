// What the SWC reader did with each line of a file: which lines became nodes,
// and which of those it could not read as written. The reader never rejects a
// line (a field that does not convert reads as 0); this record is how a
// program or swccheck learns that it happened.
#ifndef MORPHOLOGY_SWC_DIAGNOSTICS_H
#define MORPHOLOGY_SWC_DIAGNOSTICS_H

#include "support/run_context.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace morph
{

// Why a node line did not read as written; one line can have several.
enum SwcLineFault : uint32_t {
    kFaultTooFewFields = 1u << 0, // fewer than 7 words: the rest keep defaults
    kFaultTabs = 1u << 1,         // a tab inside the line: words split at blanks only
    kFaultNotANumber = 1u << 2,   // a word of the first 7 that is no number: read as 0
    kFaultDecimalComma = 1u << 3, // a real written with a comma: read as 0
    kFaultNotAnInteger = 1u << 4, // a real where an integer belongs ("1.0"): read as 0
    kFaultOutOfRange = 1u << 5,   // a number beyond int32 or float: read as 0
    kFaultWordCut = 1u << 6,      // a word longer than 99 characters, cut before conversion
    kFaultNulByte = 1u << 7,      // the line was cut at a NUL byte
    kFaultLongLine = 1u << 8,     // a line longer than 999 bytes, read in pieces
    kFaultExtraColumn = 1u << 9,  // an 8th to 10th word that is no number: read as 0 (a note)
};

// The faults that mean a node line did not read as written.
constexpr uint32_t kSwcMisreadFaults = ~uint32_t(kFaultExtraColumn);

// One node line with at least one fault.
struct SwcLineIssue {
    int line = 0;            // 1-based, counted at line feeds
    int node = 0;            // its position in nodes
    uint32_t faults = 0;     // SwcLineFault bits
    int column = 0;          // 1-based column of the first word that did not convert, 0 if none
    uint32_t word_fault = 0; // why that word did not convert (one SwcLineFault bit)
    int other_words = 0;     // further words of the first 7 that did not convert
    std::string word;        // that word, cut to kSwcIssueWordMax bytes
};

constexpr size_t kSwcIssueWordMax = 32;

// Why the reader gave a file up and returned no tree.
enum class SwcReadStop {
    none,
    long_line,      // a line longer than kMaxLineBytes (read_limits.h)
    too_many_nodes, // more nodes than the memory budget holds
};

struct SwcReadDiagnostics {
    bool opened = false;
    int64_t file_bytes = 0;
    int lines = 0;                    // lines counted at line feeds (a last line without one counts)
    int comment_lines = 0;            // "#" lines, "#name" and "#comment" included
    int blank_lines = 0;              // lines of nothing but blanks
    std::vector<int> node_lines;      // the line of each node, in nodes order
    std::vector<SwcLineIssue> issues; // node lines with faults, in file order
    bool utf8_bom = false;            // the file starts with EF BB BF
    bool utf16_bom = false;           // the file starts with FF FE or FE FF
    int64_t nul_bytes = 0;
    int64_t lone_cr = 0; // carriage returns not followed by a line feed (a last one excluded)
    int first_lone_cr_line = 0;
    // Those of them followed (after blanks) by a number: text that would read
    // as a node line had the carriage return ended the line.
    int64_t hiding_cr = 0;
    int first_hiding_cr_line = 0;
    SwcReadStop stop = SwcReadStop::none;
    int stop_line = 0;             // the line the read stopped at
    int64_t node_limit = 0;        // too_many_nodes: the nodes the budget holds
    std::string node_limit_origin; // and what set it, how to lift it
};

// How many distinct lines did not read as nodes (faults in kSwcMisreadFaults),
// and the first of them.
// Inputs:  diag
// Outputs: first_line  0 when there is none
// Returns: the count of such lines
int swc_misread_lines(const SwcReadDiagnostics& diag, int& first_line);

// How many nodes those lines gave: more than the lines when a line longer
// than the reader's buffer was read in pieces, a node each.
int swc_misread_nodes(const SwcReadDiagnostics& diag);

// The one warning line for a program whose input had lines that did not read
// as nodes, e.g. "WARNING: 12 lines of cell.swc did not read as nodes (first:
// line 7); swccheck cell.swc lists them."; when the lines gave more nodes than
// lines, it says how many ("...: they were read as 40 nodes (first: ...").
// Inputs:  diag; shown_name  the file name as the user gave it
// Returns: the line with its line end, or empty for a clean file
std::string swc_misread_warning(const SwcReadDiagnostics& diag, const std::string& shown_name);

// Says swc_misread_warning through the run's messages; nothing for a clean
// file. The short form uses the default sink (standard error).
void print_swc_misread_warning(const SwcReadDiagnostics& diag, const QString& shown_name, morph::RunContext& run);
void print_swc_misread_warning(const SwcReadDiagnostics& diag, const QString& shown_name);

} // namespace morph

#endif
