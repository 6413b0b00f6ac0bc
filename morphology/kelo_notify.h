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

// Time and date of the module's build, as "hh:mm:ss Mmm dd yyyy".
QString current_time_stamp();

#endif
