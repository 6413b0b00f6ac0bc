/*
 * Forks a child for a piece of work and later reaps children one at a time. In the parent,
 * start_child returns the child's id; in the child it silences the output, runs the body and exits
 * without returning. wait_child turns the wait status into a ChildEnd, whose pid tells the caller
 * which child ended.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morph
{

namespace
{

// The child's exit status when its work throws.
constexpr int kThrownStatus = 1;

void to_null_device()
{
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) return;
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // With the standard streams closed, open may itself return 1 or 2; closing that would undo the
    // redirection.
    if (fd > STDERR_FILENO) close(fd);
}

} // namespace

int start_child(const std::function<int()>& body)
{
    fflush(stdout);
    fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : static_cast<int>(pid);

    // An orphaned child would go on writing files nobody waits for.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect triggers no signal; the changed parent id
    // reveals it.
    if (getppid() != parent) _exit(kThrownStatus);
    to_null_device();
    int status = kThrownStatus;
    try {
        status = body();
    } catch (...) {
    }
    fflush(stdout);
    // No exit handlers or static destructors of the parent's copy.
    _exit(status);
}

bool wait_child(ChildEnd& end)
{
    end = ChildEnd();
    int status = 0;
    pid_t pid;
    do {
        pid = waitpid(-1, &status, 0);
    } while (pid < 0 && errno == EINTR);
    if (pid < 0) return false;
    end.pid = static_cast<int>(pid);
    end.exited = WIFEXITED(status);
    if (end.exited)
        end.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return true;
}

void set_environment(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

std::string signal_name(int signal)
{
    const char* text = strsignal(signal);
    return text != nullptr ? text : "signal " + std::to_string(signal);
}

} // namespace morph
