// Messages of the file functions, and the build stamp.
#ifndef MORPHOLOGY_FILE_MESSAGES_H
#define MORPHOLOGY_FILE_MESSAGES_H

#include "support/atomic_file.h"
#include "support/run_context.h"

#include <QString>

namespace morph
{

// Prints text and a line end as the run's progress (standard output by
// default). show_box asked for an information box too; no program shows
// widgets, so there is none.
void file_message(const char* text, bool show_box, morph::RunContext& run);
void file_message(const QString& text, bool show_box, morph::RunContext& run);
// The same through the default sink.
void file_message(const char* text, bool show_box = true);
void file_message(const QString& text, bool show_box = true);

// Whether a writer has a name to write to. A blank name would have asked a
// save dialog, which no program can show: it prints "save file: " and is
// taken as a cancelled dialog (an error, which a quiet run still shows).
// Returns: false for a blank name
bool save_name_given(const QString& filename, morph::RunContext& run);

// The writers' common frame: a name check as save_name_given, the file
// written whole by writer, then "done with saving file: <name>" as progress,
// or the writer's failure text on the progress stream as an error (which a
// quiet run still shows).
// Inputs:  filename; writer; failure  e.g. "Could not open the file to save
//          the neuron."; run
// Returns: false when no name was given or the file was not written whole
bool save_file_whole(const QString& filename, const morph::FileWriter& writer, const char* failure,
                     morph::RunContext& run);

// Time and date of the module's build, as "hh:mm:ss Mmm dd yyyy".
QString current_time_stamp();

} // namespace morph

#endif
