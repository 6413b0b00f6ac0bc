#include "morphology/kelo_notify.h"

#include "support/file_name.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>

bool kelo_gui_available()
{
    // A QCoreApplication cannot show widgets; only a QApplication can.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void kelo_msg(const char* text, bool show_box)
{
    std::puts(text ? text : "");
    if (show_box && kelo_gui_available())
        QMessageBox::information(nullptr, "Information", QString::fromLatin1(text ? text : ""), QMessageBox::Ok,
                                 QMessageBox::NoButton);
}

void kelo_msg(const QString& text, bool show_box)
{
    // Names in the text print as the bytes they were given as.
    const QByteArray bytes = morph::name_to_bytes(text);
    kelo_msg(bytes.constData(), show_box);
}

bool kelo_choose_save_name(const QString& filename, const char* caption, const char* proposed, const char* filter,
                           QString& chosen)
{
    chosen = filename;
    if (!chosen.trimmed().isEmpty()) return true;
    chosen = kelo_gui_available() ? QFileDialog::getSaveFileName(nullptr, QString::fromLatin1(caption),
                                                                 QString::fromLatin1(proposed), QObject::tr(filter))
                                  : QString();
    kelo_msg(QString("save file: %1").arg(chosen), false);
    return !chosen.isEmpty();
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
