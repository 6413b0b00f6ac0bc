#include "morphology/file_messages.h"

#include "support/file_name.h"

namespace morph
{

void file_message(const char* text, bool, morph::RunContext& run)
{
    morph::say(run, "%s\n", text ? text : "");
}

void file_message(const QString& text, bool show_box, morph::RunContext& run)
{
    // Names in the text print as the bytes they were given as.
    const QByteArray bytes = morph::name_to_bytes(text);
    file_message(bytes.constData(), show_box, run);
}

void file_message(const char* text, bool show_box)
{
    morph::RunContext run;
    file_message(text, show_box, run);
}

void file_message(const QString& text, bool show_box)
{
    morph::RunContext run;
    file_message(text, show_box, run);
}

bool save_name_given(const QString& filename, morph::RunContext& run)
{
    if (!filename.trimmed().isEmpty()) return true;
    // Printed where the dialog's prompt went, but an error: a quiet run shows it.
    morph::tell(run, morph::Stream::progress, morph::Severity::error, morph::MessageCode::save_name_blank,
                "save file: \n");
    return false;
}

bool save_file_whole(const QString& filename, const morph::FileWriter& writer, const char* failure,
                     morph::RunContext& run)
{
    if (!save_name_given(filename, run)) return false;
    if (morph::write_file_atomically(morph::name_to_bytes(filename).constData(), writer) !=
        morph::WriteStatus::written) {
        // On the progress stream, where it always was, but an error: a quiet
        // run shows it too.
        morph::tell(run, morph::Stream::progress, morph::Severity::error, morph::MessageCode::write_failed, "%s\n",
                    failure);
        return false;
    }
    morph::tell(run, morph::Stream::progress, morph::Severity::progress, morph::MessageCode::file_saved,
                "done with saving file: %s\n", morph::name_to_bytes(filename).constData());
    return true;
}

QString current_time_stamp()
{
    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank ("Jan  1 2014").
    const QString date = QString::fromLatin1(__DATE__);
    const QString month = date.left(3);
    const int day = date.mid(4, 2).trimmed().toInt();
    const QString year = date.mid(7, 4);
    return QString::fromLatin1(__TIME__) + " " + month + " " + QString::number(day) + " " + year;
}

} // namespace morph
