// Messages of the file functions, and the build stamp.
#ifndef MORPHOLOGY_KELO_NOTIFY_H
#define MORPHOLOGY_KELO_NOTIFY_H

#include <QString>

// Prints text and a line end on standard output; when a QApplication exists
// and show_box is true, also shows it in an information box.
void kelo_msg(const char* text, bool show_box = true);
void kelo_msg(const QString& text, bool show_box = true);

// True when a widget application object exists, so that a dialog or a
// message box can be shown.
bool kelo_gui_available();

// The name a writer writes to: filename itself unless it is blank; a blank
// name asks a save dialog (caption, proposed name, filter) and prints
// "save file: <answer>". Without a widget application that behaves as a
// cancelled dialog.
// Returns: false when no name was chosen
bool kelo_choose_save_name(const QString& filename, const char* caption, const char* proposed, const char* filter,
                           QString& chosen);

// Time and date of the module's build, as "hh:mm:ss Mmm dd yyyy".
QString current_time_stamp();

#endif
