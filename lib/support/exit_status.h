// The exit statuses of every program, so that a script can tell what
// happened from the status alone.
#ifndef SUPPORT_EXIT_STATUS_H
#define SUPPORT_EXIT_STATUS_H

namespace morph
{

// The output was written whole (or help was asked for).
constexpr int kExitWritten = 0;
// An option is missing, unknown, or has a value that cannot work.
constexpr int kExitOptionError = 1;
// The input cannot be used: unreadable, no node, non-finite or degenerate
// coordinates, too large for memory, no result found.
constexpr int kExitBadInput = 2;
// An output could not be written.
constexpr int kExitWriteFailed = 3;
// Every output was written, but the verdict is below the least one asked for
// (--min-verdict).
constexpr int kExitJudgedWrong = 4;

} // namespace morph

#endif
