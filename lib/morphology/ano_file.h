// ANO annotation linker files: the member files of a data set, by kind.
#ifndef MORPHOLOGY_ANO_FILE_H
#define MORPHOLOGY_ANO_FILE_H

#include "morphology/morph_records.h"
#include "support/run_context.h"

#include <QString>

namespace morph
{

// Reads an annotation linker file: "keyword=value" or "keyword+=value"
// entries, each looked up first under the file's own folder, then as given.
// Each entry's search and outcome are printed as progress.
// Inputs:  ano_path  the ANO file; run  where the text goes
// Outputs: cc  the found member files appended to their lists
// Returns: true when at least one entry was taken
bool read_ano_file(QString ano_path, AnoMembers& cc, morph::RunContext& run);

// Takes one ANO entry: the keyword (any case) names the list, the value the
// file, tried as basedir + value, then as value alone. Names are only tested
// for existence, never expanded or run.
// Outputs: cc  the found name appended to the keyword's list
// Returns: false (with a message as progress) for an empty keyword or value,
//          a missing file or an unknown keyword
bool add_ano_entry(QString ss, QString vv, QString basedir, AnoMembers& cc, morph::RunContext& run);

// Writes an annotation linker file: "# " comment lines, then the lists in
// their order, members in the ANO file's own folder by their bare names.
// Inputs:  filename; cc; comment_lines (none for the short form); run
// Returns: false, with "Fail to open file to write.", when the file could not
//          be opened or fully written
bool write_ano_file(QString filename, const AnoMembers& cc, const QStringList& comment_lines, morph::RunContext& run);
bool write_ano_file(QString filename, const AnoMembers& cc, morph::RunContext& run);

// The same through the default sink.
bool read_ano_file(QString ano_path, AnoMembers& cc);
bool add_ano_entry(QString ss, QString vv, QString basedir, AnoMembers& cc);
bool write_ano_file(QString filename, const AnoMembers& cc, const QStringList& comment_lines);
bool write_ano_file(QString filename, const AnoMembers& cc);

} // namespace morph

#endif
