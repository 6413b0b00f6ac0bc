// File names as the bytes the user gave. Qt decodes names as UTF-8 and
// replaces every byte that is not valid UTF-8, so such a name could not be
// opened again; here each such byte is kept as the lone surrogate
// U+DC80..U+DCFF and turned back into itself on the way out.
#ifndef SUPPORT_FILE_NAME_H
#define SUPPORT_FILE_NAME_H

#include <QByteArray>
#include <QFile>
#include <QString>

namespace morph
{

// Inputs:  bytes  a name as given (null is taken as empty)
// Returns: its text; valid UTF-8 decodes as QString::fromUtf8 does
QString name_from_bytes(const char* bytes);
QString name_from_bytes(const QByteArray& bytes);

// Returns: the bytes name_from_bytes took the name from; a name without kept
//          bytes encodes as QString::toUtf8 does
QByteArray name_to_bytes(const QString& name);

// Opens the file named by name's bytes for reading into file.
// Returns: false, with nothing opened, when it cannot be opened or is a
//          directory
bool open_for_reading(QFile& file, const QString& name, QIODevice::OpenMode mode);

} // namespace morph

#endif
