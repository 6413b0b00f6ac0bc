/*
 * Gives the tests their contact with the system: child processes, captured output, files and
 * temporary folders. A program is forked and executed with both outputs on pipes, which the parent
 * drains together until they close or the time runs out, and then collects its status. Capture
 * works in a pair, begin_capture before end_capture, around code run in the test process itself.
 * The file helpers report no errors, whereas a failed pipe, fork or mkdtemp throws.
 */
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit
{

ProcessResult run_program(const std::string& exe, const std::vector<std::string>& args, double timeout_s,
                          const std::string& cwd, const std::vector<std::string>& extra_env)
{
    ProcessResult res;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& e : extra_env) env_store.push_back(e);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // Standard input reads as empty, so a program that asks for input gets end of file instead
        // of waiting on the terminal.
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_store) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(exe.c_str(), argv.data(), envp.data());
        // Reached when execve fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which would otherwise run and print twice; the caller sees exit status
        // 127.
        _exit(127);
    }
    // The parent has to drop its copies of the write ends, or the reads below would never meet end
    // of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            res.timed_out = true;
            break;
        }
        const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        // The milliseconds are rounded down, so 0.4 ms left gives 0; the added 1 keeps poll from
        // spinning without a wait.
        const int r = poll(fds, 2, std::min(ms, 1000) + 1);
        if (r < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            // A hang-up is read too, since data may still be in the pipe; read returning 0 then
            // closes it. poll skips an entry whose fd is -1.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run past its limit does not count as exited, even if the program ended just before the
    // kill; a killed one shows SIGKILL in signal.
    if (WIFEXITED(status) && !res.timed_out) {
        res.exited = true;
        res.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        res.signal = WTERMSIG(status);
    }
    return res;
}

void begin_capture()
{
    // Text still buffered from before belongs to the old destination, so it is flushed ahead of
    // the redirection.
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

void end_capture(Captured& c)
{
    fflush(stdout);
    fflush(stderr);
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<TableRow> section_table_rows(const std::string& text, const std::string& heading)
{
    std::istringstream in(text);
    std::vector<TableRow> rows;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Any line starting with # decides anew, so a subheading ends the section as well.
        if (line.rfind('#', 0) == 0) inside = line == heading;
        if (!inside || line.rfind("| `", 0) != 0) continue;
        // In "| `abc` | 12 | why |" name_end is 6 and value_end 12: the name is "abc", the value
        // "12", and the rest " why |", with its space and closing bar.
        const size_t name_end = line.find("` |", 3);
        const size_t value_end = name_end == std::string::npos ? name_end : line.find(" |", name_end + 3);
        if (value_end == std::string::npos) continue;
        rows.push_back({line.substr(3, name_end - 3), line.substr(name_end + 4, value_end - name_end - 4),
                        line.substr(value_end + 2)});
    }
    return rows;
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string test_data_dir()
{
    return MORPH_TEST_DATA_DIR;
}

std::string real_data_dir()
{
    return MORPH_TEST_DATA_DIR "/real";
}

std::vector<std::string> real_swc_files()
{
    std::vector<std::string> files;
    const std::string dir = real_data_dir();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".swc") == 0) files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir gives no particular order; sorting makes the list the same on each run.
    std::sort(files.begin(), files.end());
    return files;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/morphtest.XXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs a writable buffer ended by a
    // null.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

static void remove_tree(const std::string& path)
{
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = path + "/" + name;
            struct stat st;
            // lstat does not follow links: a link to a folder is unlinked itself, and the folder
            // it points to keeps its contents.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(full);
            else
                unlink(full.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

TempDir::~TempDir()
{
    remove_tree(path_);
}

} // namespace testkit
