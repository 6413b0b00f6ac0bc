// Files written whole or not at all. The text goes to a temporary file next
// to the target, which replaces the target only after every write, the flush
// to disk and the close succeeded; a failure leaves an existing file as it was.
#ifndef SUPPORT_ATOMIC_FILE_H
#define SUPPORT_ATOMIC_FILE_H

#include <cstdio>
#include <functional>
#include <string>

namespace morph
{

enum class WriteStatus { written, open_failed, write_failed };

// Fills an open file; returns false when a write failed.
using FileWriter = std::function<bool(FILE*)>;

// Writes the file named by the bytes `name` through `writer`.
// A target that exists and is not a regular file (a device, a FIFO) is
// written directly; a symbolic link keeps pointing where it did and the file
// it names is replaced, and a loop of links is refused (open_failed, errno
// ELOOP) with the links untouched. A replaced file keeps its owner and group
// where the process may set them and its permission bits, less setuid and
// setgid when its owner (setgid: its group) could not be kept; a new one
// gets 0666 less the umask. SIGINT, SIGTERM, SIGHUP and SIGQUIT during the
// write remove the temporary file before the process ends, and a file-size
// limit makes the write fail instead of ending the process.
// Inputs:  name    the target's path, as given
//          writer  called once with the open file
// Returns: written, open_failed (no file could be created; nothing changed)
//          or write_failed (nothing changed, except in a device or FIFO)
WriteStatus write_file_atomically(const char* name, const FileWriter& writer);

// The file a write of name replaces: the end of its chain of symbolic links
// (name itself when it is no link, or the chain does not end).
std::string written_path(const char* name);

// Output is handed to the C library in blocks of about this size.
constexpr size_t kWriteBlock = 1 << 16;

// Writes the buffered text once it holds a block, or whatever it holds when
// force is true, and empties it.
// Returns: false when the C library reports a failed write
bool write_block(std::string& out, FILE* fp, bool force);

} // namespace morph

#endif
