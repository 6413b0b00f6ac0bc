// Writes a finished picture's bytes whole or not at all.
#ifndef PICTURE_PICTURE_FILE_H
#define PICTURE_PICTURE_FILE_H

#include <QByteArray>
#include <string>

namespace morph
{

namespace picture
{

// Writes bytes to name through a temporary file in the same folder (checked
// writes, fsync, rename); an existing file stays as it was when anything
// fails. A target that exists and is not a regular file (a device, a FIFO)
// is written directly; a symbolic link keeps pointing where it did, and the
// file it points to is replaced.
// Inputs:  name  the file name's bytes as given; bytes
// Outputs: error  what failed (with the system's reason), when false
// Returns: true when the whole file was written
bool write_picture_file(const std::string& name, const QByteArray& bytes, std::string& error);

} // namespace picture

} // namespace morph

#endif
