// SWC and ESWC trees: reading and writing.
#ifndef MORPHOLOGY_SWC_FILE_H
#define MORPHOLOGY_SWC_FILE_H

#include "morphology/morph_records.h"
#include "morphology/swc_diagnostics.h"
#include "support/run_context.h"

#include <QString>

#include <cstdio>
#include <string>

namespace morph
{

// Reads an SWC or ESWC tree. Prints a banner and "read N lines" as debug
// text, "open file [...] failed!" as progress.
// Inputs:  filename; run  where the text goes
// Outputs: diag  (the diagnosed form) replaced: what the read did with each
//          line, see swc_diagnostics.h
// Returns: the tree; an empty nodes is the only failure signal: the file
//          did not open, held no node, or (with an "ERROR: " message) had a
//          line longer than kMaxLineBytes or more nodes than the memory
//          budget holds
NeuronTree read_swc_file(const QString& filename, morph::RunContext& run);
NeuronTree read_swc_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag, morph::RunContext& run);

// Writes a tree as 7-column SWC or 10-column ESWC lines after its "#name",
// "#comment" and column header lines; "done with saving file: <name>" as
// progress.
// Inputs:  filename  blank: "save file: " and false (no dialog can be shown);
//          nt; run
// Returns: false, with "Could not open the file to save the neuron.", when
//          the file could not be opened or fully written
bool write_swc_file(const QString& filename, const NeuronTree& nt, morph::RunContext& run);
bool write_eswc_file(const QString& filename, const NeuronTree& nt, morph::RunContext& run);

// The same through the default sink.
NeuronTree read_swc_file(const QString& filename);
NeuronTree read_swc_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag);
bool write_swc_file(const QString& filename, const NeuronTree& nt);
bool write_eswc_file(const QString& filename, const NeuronTree& nt);

// The one place SWC node lines are formatted, for every writer of them.
// How a writer prints x, y, z and the radius: as printf's
// "%<width>.<precision>f" (each writer keeps the precision its files have).
struct SwcNumberFormat {
    int precision = 3;
    int width = 0;
    // "%.9g" instead: the file's fixed decimals would lose its tree (a tree
    // in metres), so every real of it has significant digits.
    bool significant = false;
};

// One line's columns, as any writer has them.
struct SwcRow {
    long n = 0, type = 0;
    double x = 0, y = 0, z = 0, radius = 0;
    long parent = -1;
};

// Appends "n type x y z radius parent" without a line end.
void append_swc_columns(std::string& out, const SwcRow& row, const SwcNumberFormat& position,
                        const SwcNumberFormat& radius);

// Writes header, then one line per node (ESWC: with seg_id, level and
// feature in the numbers' format), in blocks.
// Returns: false when the C library reports a failed write
bool write_swc_nodes(FILE* fp, std::string header, const QList<NeuronSWC>& nodes, const SwcNumberFormat& numbers,
                     bool enhanced);

} // namespace morph

#endif
