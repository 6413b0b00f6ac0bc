// Work run in a child process of its own: it gets its own copy of every
// process-wide state (the matrix library's, the standard streams, the
// environment), so that several such pieces of work can run at once, and a
// crash in one cannot take the others down.
#ifndef SUPPORT_CHILD_PROCESS_H
#define SUPPORT_CHILD_PROCESS_H

#include <functional>
#include <string>

namespace morph
{

// How a child ended.
struct ChildEnd {
    int pid = -1;
    bool exited = false; // by exit; else by a signal
    int exit_status = 0; // when exited
    int signal = 0;      // when not
};

// Starts body() in a child process whose exit status is body's return value
// (1 when it throws). The child's standard output and standard error go to
// the null device, and it ends when this process does. Buffered output of
// this process is flushed first, so that it is not written twice.
// Inputs:  body  run in the child only
// Returns: the child's process id, or -1 when no child could be started
int start_child(const std::function<int()>& body);

// Waits for any child of this process to end.
// Outputs: end   how it ended
// Returns: false when there is no child left to wait for
bool wait_child(ChildEnd& end);

// Sets an environment variable of this process (of a child, inside body).
void set_environment(const char* name, const std::string& value);

// The name of a signal, e.g. "Segmentation fault".
std::string signal_name(int signal);

} // namespace morph

#endif
