// Marker landmark lists: reading and writing.
#ifndef MORPHOLOGY_MARKER_FILE_H
#define MORPHOLOGY_MARKER_FILE_H

#include "morphology/morph_records.h"
#include "support/run_context.h"

#include <QString>

namespace morph
{

// Reads a marker landmark list: lines beginning "#", "x" or "X", empty lines
// and lines of fewer than 3 comma-separated columns are skipped. Every marker
// draws a random colour from rand(); colour columns then override it.
// Inputs:  filename; run  where the text goes
// Returns: the markers in file order; empty when the file failed to open,
//          held none, or (with an "ERROR: " message) had a line longer than
//          kMaxLineBytes or more markers than the memory budget holds
QList<ImageMarker> read_marker_file(const QString& filename, morph::RunContext& run);

// Writes a marker list with its header line; radii truncated to integers.
// Inputs:  filename  blank: "save file: " and false (no dialog can be shown);
//          markers; run
// Returns: false, with "Could not open the file to save the landmarks.", when
//          the file could not be opened or fully written
bool write_marker_file(const QString& filename, const QList<ImageMarker>& markers, morph::RunContext& run);

// The same through the default sink.
QList<ImageMarker> read_marker_file(const QString& filename);
bool write_marker_file(const QString& filename, const QList<ImageMarker>& markers);

} // namespace morph

#endif
