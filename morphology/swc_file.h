// SWC and ESWC trees: reading and writing.
#ifndef MORPHOLOGY_SWC_FILE_H
#define MORPHOLOGY_SWC_FILE_H

#include "morphology/morph_records.h"
#include "morphology/swc_diagnostics.h"
#include "support/run_context.h"

#include <QString>

// Reads an SWC or ESWC tree. Prints a banner and "read N lines" as debug
// text, "open file [...] failed!" as progress.
// Inputs:  filename; run  where the text goes
// Outputs: diag  (the diagnosed form) replaced: what the read did with each
//          line, see swc_diagnostics.h
// Returns: the tree; an empty listNeuron is the only failure signal: the file
//          did not open, held no node, or (with an "ERROR: " message) had a
//          line longer than kMaxLineBytes or more nodes than the memory
//          budget holds
NeuronTree readSWC_file(const QString& filename, morph::RunContext& run);
NeuronTree readSWC_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag, morph::RunContext& run);

// Writes a tree as 7-column SWC or 10-column ESWC lines after its "#name",
// "#comment" and column header lines; "done with saving file: <name>" as
// progress.
// Inputs:  filename  blank: "save file: " and false (no dialog can be shown);
//          nt; run
// Returns: false, with "Could not open the file to save the neuron.", when
//          the file could not be opened or fully written
bool writeSWC_file(const QString& filename, const NeuronTree& nt, morph::RunContext& run);
bool writeESWC_file(const QString& filename, const NeuronTree& nt, morph::RunContext& run);

// The same through the default sink.
NeuronTree readSWC_file(const QString& filename);
NeuronTree readSWC_file_diagnosed(const QString& filename, SwcReadDiagnostics& diag);
bool writeSWC_file(const QString& filename, const NeuronTree& nt);
bool writeESWC_file(const QString& filename, const NeuronTree& nt);

#endif
