// Signal handling of the programs: temporary files that a SIGINT, SIGTERM,
// SIGHUP or SIGQUIT removes before the process ends, and progress output that a closed pipe
// does not stop.
#ifndef SUPPORT_CLEANUP_SIGNALS_H
#define SUPPORT_CLEANUP_SIGNALS_H

#include <csignal>

namespace morph
{

// The signals whose end of the process removes the guarded files.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Removes path when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process before
// forget_temporary(path). The handlers are installed on the first call, only
// for signals whose disposition is still the default; SIGXFSZ is then ignored,
// so that a write beyond the file-size limit fails with EFBIG.
// Returns: false when every slot is taken (the file is then not guarded)
bool guard_temporary(const char* path);
void forget_temporary(const char* path);

// A program's console: standard output line-buffered, so that it reaches a
// shared log before any later message on standard error; SIGPIPE ignored, so
// that a reader that went away does not end the work, and SIGXFSZ, so that a
// write beyond the file-size limit fails (EFBIG) where it can be reported.
void prepare_console();

} // namespace morph

#endif
