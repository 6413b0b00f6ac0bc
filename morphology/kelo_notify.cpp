/*
 * Routes the file functions' messages to the run's progress text and wraps each save in the same
 * steps. The message overloads all end in the one that takes a C string and a run. A save checks
 * the name first, then writes, then reports the outcome, so a blank name never reaches the file
 * system.
 */
#include "morphology/kelo_notify.h"

#include "support/file_name.h"

void kelo_msg(const char* text, bool, morph::RunContext& run)
{
    // The text goes in as an argument and not as the format, so a "%" in a file name prints as it
    // is. Null prints an empty line.
    morph::say(run, "%s\n", text ? text : "");
}

void kelo_msg(const QString& text, bool show_box, morph::RunContext& run)
{
    // Names in the text print as the bytes they were given as.
    const QByteArray bytes = morph::name_to_bytes(text);
    // constData() is a C string, so this picks the overload above and does not call itself.
    kelo_msg(bytes.constData(), show_box, run);
}

void kelo_msg(const char* text, bool show_box)
{
    morph::RunContext run;
    kelo_msg(text, show_box, run);
}

void kelo_msg(const QString& text, bool show_box)
{
    morph::RunContext run;
    kelo_msg(text, show_box, run);
}

bool kelo_save_name_given(const QString& filename, morph::RunContext& run)
{
    if (!filename.trimmed().isEmpty()) return true;
    kelo_msg("save file: ", false, run);
    return false;
}

bool kelo_save_file(const QString& filename, const morph::FileWriter& writer, const char* failure,
                    morph::RunContext& run)
{
    if (!kelo_save_name_given(filename, run)) return false;
    // The writer's false result or a failed write both arrive here as a status other than written.
    if (morph::write_file_atomically(morph::name_to_bytes(filename).constData(), writer) !=
        morph::WriteStatus::written) {
        kelo_msg(failure, true, run);
        return false;
    }
    kelo_msg(QString("done with saving file: %1").arg(filename), false, run);
    return true;
}

QString current_time_stamp()
{
    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank ("Jan  1 2014").
    const QString date = QString::fromLatin1(__DATE__);
    const QString month = date.left(3);
    // The two characters " 1" become 1, so the day prints without its padding.
    const int day = date.mid(4, 2).trimmed().toInt();
    const QString year = date.mid(7, 4);
    return QString::fromLatin1(__TIME__) + " " + month + " " + QString::number(day) + " " + year;
}
