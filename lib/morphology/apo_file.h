// APO point clouds: reading and writing.
#ifndef MORPHOLOGY_APO_FILE_H
#define MORPHOLOGY_APO_FILE_H

#include "morphology/morph_records.h"
#include "support/run_context.h"

#include <QString>

namespace morph
{

// Reads an APO point cloud: one cell per comma-separated line; "#" lines
// (after leading blanks) and blank lines are skipped. Short lines draw a
// random intensity (at most 8 columns) and then a random colour (at most 15)
// from rand(), which is never seeded here. Prints a banner and "read N lines"
// as debug text.
// Inputs:  filename; run  where the text goes
// Returns: the cells in file order; empty when the file failed to open
//          ("open file [...] failed!"), held no cell, or (with an "ERROR: "
//          message) had a line longer than kMaxLineBytes or more cells than
//          the memory budget holds
QList<CellAPO> read_apo_file(const QString& filename, morph::RunContext& run);

// Writes an APO point cloud with its header line; coordinates rounded to
// whole numbers (add 0.5, truncate toward zero).
// Inputs:  filename  blank: "save file: " and false (no dialog can be shown);
//          cells; run
// Returns: false, with "Fail to save point cloud to file.", when the file
//          could not be opened or fully written
bool write_apo_file(const QString& filename, const QList<CellAPO>& cells, morph::RunContext& run);

// The same through the default sink.
QList<CellAPO> read_apo_file(const QString& filename);
bool write_apo_file(const QString& filename, const QList<CellAPO>& cells);

} // namespace morph

#endif
